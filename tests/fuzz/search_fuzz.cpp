// Fuzz target for the marker searcher: the first byte gives the pattern's
// length (1 to 256), the next bytes are the pattern and the rest is the
// range. Every occurrence that searcher_find and searcher_find_next report
// must be exactly the naive search's list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "block/block.h"
#include "tests/support/naive_search.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "search_fuzz: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int m = data[0] + 1;
    if (static_cast<size_t>(m) > size - 1)
        m = static_cast<int>(size - 1);
    const unsigned char *pattern = data + 1;
    const unsigned char *range = pattern + m;
    const int64_t length = static_cast<int64_t>(size) - 1 - m;

    MarkerSearcher *s = searcher_create(pattern, m);
    check(s != nullptr, "no searcher for a pattern of 1 to 256 bytes");
    const std::vector<int64_t> want = naive_find_all(pattern, m, range, length);

    check(searcher_find(s, range, length) == (want.empty() ? -1 : want[0]), "first occurrence differs");
    size_t n = 0;
    for (int64_t at = searcher_find(s, range, length); at >= 0; at = searcher_find_next(s, range, length, at)) {
        check(n < want.size(), "an occurrence too many");
        check(at == want[n], "occurrence at the wrong position");
        n++;
    }
    check(n == want.size(), "an occurrence missed");
    tool_free(s);
    return 0;
}
