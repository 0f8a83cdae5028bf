// Internals of the marker searcher and of the extraction that only the tests
// use: the builders of the searcher's tables, so that each table can be
// checked against its definition, and a way to drop the shared searcher.
#pragma once

#include "block/block.h"

// Fills bad_char[0..255]: the position of the last occurrence of each byte
// value in the m bytes at pattern, or -1 when the value does not occur.
void build_bad_char_table(const unsigned char *pattern, int m, int *bad_char);

// Fills suff[0..m-1]: suff[i] is the length of the longest common suffix of
// the pattern's first i + 1 bytes and the whole pattern, so suff[m - 1] is m.
// m is 1 to 256.
void build_suffix_lengths(const unsigned char *pattern, int m, int *suff);

// Fills gs[0..m-1] from the suffix lengths: gs[i] for i below m - 1 is the
// window's shift after a mismatch at pattern position i with the bytes to its
// right matched; gs[m - 1] is the full-match shift, negated. m is 1 to 256.
void build_good_suffix_table(const int *suff, int m, int *gs);

// Releases the shared searcher of extract_block, so that the next call
// builds it again (through tool_alloc, which a test may make fail).
void extract_forget_searcher();
