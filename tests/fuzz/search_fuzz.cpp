// Fuzz target for the marker searcher: the first byte gives the pattern's
// length (1 to 256), the second where the range starts against the memory's
// alignment (0 to 63 bytes past an allocation's start), the next bytes are
// the pattern and the rest is the range. On every path a search can take
// here, the range and each of it cut short by 1 to 40 bytes are searched,
// each in a buffer that ends where the range ends, so that a sanitizer
// build catches any read past it. Every occurrence that searcher_find and
// searcher_find_next report must be exactly the naive search's list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "block/block.h"
#include "block/search_detail.h"
#include "tests/support/naive_search.h"

static void check(bool ok, const char *path, const char *what)
{
    if (!ok) {
        fprintf(stderr, "search_fuzz: %s: %s\n", path, what);
        abort();
    }
}

// The bytes cut from the range's end, besides none: more than the widest
// vector, so that its last step meets every number of windows.
constexpr int64_t MAX_CUT = 40;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    int m = data[0] + 1;
    if (static_cast<size_t>(m) > size - 2)
        m = static_cast<int>(size - 2);
    const int64_t align = data[1] % 64;
    const unsigned char *pattern = data + 2;
    const unsigned char *haystack = pattern + m;
    const int64_t full = static_cast<int64_t>(size) - 2 - m;
    const std::vector<int64_t> all = naive_find_all(pattern, m, haystack, full);

    MarkerSearcher *searchers[SEARCH_PATH_COUNT];
    for (int path = 0; path < SEARCH_PATH_COUNT; path++) {
        searchers[path] = searcher_create_on_path(pattern, m, path);
        const bool optional = path == SEARCH_AVX2 || (path == SEARCH_SSE2 && search_best_path() == SEARCH_PORTABLE);
        check(searchers[path] != nullptr || optional, search_path_name(path), "no searcher for a pattern of 1 to 256 bytes");
    }
    for (int64_t cut = 0; cut <= MAX_CUT && cut <= full; cut++) {
        const int64_t length = full - cut;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(align + length)]);
        unsigned char *range = buffer.get() + align;
        memcpy(range, haystack, static_cast<size_t>(length));
        std::vector<int64_t> want;
        for (int64_t at : all) {
            if (at + m <= length)
                want.push_back(at);
        }
        for (int path = 0; path < SEARCH_PATH_COUNT; path++) {
            const MarkerSearcher *s = searchers[path];
            if (!s)
                continue;
            const char *name = search_path_name(path);
            check(searcher_find(s, range, length) == (want.empty() ? -1 : want[0]), name, "first occurrence differs");
            size_t n = 0;
            for (int64_t at = searcher_find(s, range, length); at >= 0; at = searcher_find_next(s, range, length, at)) {
                check(n < want.size(), name, "an occurrence too many");
                check(at == want[n], name, "occurrence at the wrong position");
                n++;
            }
            check(n == want.size(), name, "an occurrence missed");
        }
    }
    for (MarkerSearcher *s : searchers)
        tool_free(s);
    return 0;
}
