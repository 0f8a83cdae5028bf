// Internals of the marker searcher and of the extraction that only the tests
// and benchmarks use: the builders of the searcher's tables, so that each
// table can be checked against its definition, the ways a search can go,
// so that each can be run on any x86-64, and a way to drop the shared
// searcher.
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

// Fills *first and *second with the two pattern positions whose bytes the
// prefilter compares: that of the byte value deemed rarest, and that of the
// rarest value other than it. A pattern of one value gives its first and
// last positions (the same one when m is 1). m is 1 to 256.
void build_prefilter_pair(const unsigned char *pattern, int m, int *first, int *second);

// The ways a search can go. All give the same results.
enum SearchPath {
    SEARCH_AVX2,      // the prefilter with 32-byte vectors (x86-64 with AVX2)
    SEARCH_SSE2,      // the prefilter with 16-byte vectors (x86-64)
    SEARCH_PORTABLE,  // the prefilter on 64-bit words (any processor)
    SEARCH_SKIP_LOOP, // the Boyer-Moore steps alone
};
constexpr int SEARCH_PATH_COUNT = 4;

// The path that searcher_create gives its searchers on this processor.
int search_best_path();

// The path's name for reports ("avx2", "sse2", "portable", "skip_loop");
// "unknown" for any other value.
const char *search_path_name(int path);

// Builds a searcher like searcher_create, whose searches all take the given
// path. Null also when this build or this processor lacks the path.
MarkerSearcher *searcher_create_on_path(const unsigned char *pattern, int m, int path);

// Releases the shared searcher of extract_block, so that the next call
// builds it again (through tool_alloc, which a test may make fail).
void extract_forget_searcher();
