// A reference substring search: every window compared byte by byte.
#include "tests/support/naive_search.h"

std::vector<int64_t> naive_find_all(const unsigned char *pattern, int m,
                                    const unsigned char *haystack, int64_t length)
{
    std::vector<int64_t> found;
    if (m < 1)
        return found;
    for (int64_t pos = 0; pos + m <= length; pos++) {
        int i = 0;
        while (i < m && haystack[pos + i] == pattern[i])
            i++;
        if (i == m)
            found.push_back(pos);
    }
    return found;
}
