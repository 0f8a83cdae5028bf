// A reference substring search for the tests of the marker searcher: so
// simple that it is unlikely to be wrong, and slow enough not to matter.
#pragma once

#include <cstdint>
#include <vector>

// Every position at which the m bytes at pattern occur in the length bytes
// at haystack, overlapping occurrences included, in increasing order. An
// empty pattern occurs nowhere.
std::vector<int64_t> naive_find_all(const unsigned char *pattern, int m,
                                    const unsigned char *haystack, int64_t length);
