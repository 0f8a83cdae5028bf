// The marker searcher: its tables against their definitions, seeds with
// every expected position, and a comparison with a naive search, each for
// every path a search can take on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/base_detail.h"
#include "block/block.h"
#include "block/search_detail.h"
#include "tests/support/naive_search.h"

namespace {

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Every position that searcher_find and then searcher_find_next report,
// until -1 comes back.
std::vector<int64_t> find_all(const MarkerSearcher *s, const unsigned char *range, int64_t length)
{
    std::vector<int64_t> found;
    for (int64_t at = searcher_find(s, range, length); at >= 0;
         at = searcher_find_next(s, range, length, at)) {
        found.push_back(at);
        if (found.size() > static_cast<size_t>(length))
            break; // a searcher that does not advance
    }
    return found;
}

const std::string marker("\0@VERSION-INFO@\0", 16);

// Searchers made by the tests are released, so that leak checkers stay quiet.
using SearcherPtr = std::unique_ptr<MarkerSearcher, void (*)(void *)>;

SearcherPtr make_searcher(const std::string &pattern)
{
    return SearcherPtr(searcher_create(bytes_of(pattern), static_cast<int>(pattern.size())), tool_free);
}

SearcherPtr make_searcher_on_path(const std::string &pattern, int path)
{
    return SearcherPtr(searcher_create_on_path(bytes_of(pattern), static_cast<int>(pattern.size()), path),
                       tool_free);
}

// The paths this machine can take: all but AVX2 on an x86-64 without it;
// elsewhere the two that need no x86-64.
std::vector<int> available_paths()
{
    std::vector<int> paths;
    for (int path = 0; path < SEARCH_PATH_COUNT; path++) {
        if (make_searcher_on_path("x", path) != nullptr)
            paths.push_back(path);
    }
    return paths;
}

} // namespace

TEST(SearchPath, EveryPathButTheProcessorsOwn)
{
    const std::vector<int> paths = available_paths();
    for (int path : { SEARCH_PORTABLE, SEARCH_SKIP_LOOP })
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << search_path_name(path);
#if defined(__x86_64__)
    EXPECT_NE(std::find(paths.begin(), paths.end(), SEARCH_SSE2), paths.end());
    EXPECT_TRUE(search_best_path() == SEARCH_AVX2 || search_best_path() == SEARCH_SSE2);
    if (search_best_path() == SEARCH_SSE2) {
        EXPECT_EQ(make_searcher_on_path("x", SEARCH_AVX2), nullptr) << "AVX2 on a processor without it";
    }
#endif
    EXPECT_NE(std::find(paths.begin(), paths.end(), search_best_path()), paths.end());
    EXPECT_EQ(make_searcher_on_path("x", -1), nullptr);
    EXPECT_EQ(make_searcher_on_path("x", SEARCH_PATH_COUNT), nullptr);
    EXPECT_STREQ(search_path_name(SEARCH_SKIP_LOOP), "skip_loop");
    EXPECT_STREQ(search_path_name(SEARCH_PATH_COUNT), "unknown");
}

TEST(SearcherCreate, PatternLengths)
{
    unsigned char pattern[257];
    memset(pattern, 'x', sizeof pattern);
    const std::string p(reinterpret_cast<const char *>(pattern), sizeof pattern);
    EXPECT_EQ(make_searcher(p.substr(0, 0)), nullptr);
    EXPECT_EQ(searcher_create(pattern, -1), nullptr);
    EXPECT_EQ(make_searcher(p), nullptr);
    EXPECT_NE(make_searcher(p.substr(0, 1)), nullptr);
    EXPECT_NE(make_searcher(p.substr(0, 256)), nullptr);
    for (int path : available_paths()) {
        EXPECT_EQ(make_searcher_on_path(p.substr(0, 0), path), nullptr);
        EXPECT_EQ(make_searcher_on_path(p, path), nullptr);
    }
}

TEST(SearcherCreate, NoSearcherWithoutStorage)
{
    tool_alloc_fail_at(1);
    EXPECT_EQ(searcher_create(block_marker(), BLOCK_MARKER_SIZE), nullptr);
    EXPECT_EQ(tool_alloc_fail_at(0), 1) << "one allocation per searcher";
}

// The marker's tables, written out in full.
TEST(SearcherTables, Marker)
{
    const unsigned char *p = block_marker();
    int bad_char[256];
    build_bad_char_table(p, 16, bad_char);
    int want_bad_char[256];
    for (int &v : want_bad_char)
        v = -1;
    want_bad_char[0x00] = 15;
    want_bad_char['@'] = 14;
    want_bad_char['O'] = 13;
    want_bad_char['F'] = 12;
    want_bad_char['N'] = 11;
    want_bad_char['I'] = 10;
    want_bad_char['-'] = 9;
    want_bad_char['S'] = 5;
    want_bad_char['R'] = 4;
    want_bad_char['E'] = 3;
    want_bad_char['V'] = 2;
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(bad_char[v], want_bad_char[v]) << "byte value " << v;

    // The marker begins and ends with a 0 byte; the last slot is the whole
    // pattern and is never read.
    int suff[16];
    build_suffix_lengths(p, 16, suff);
    const int want_suff[16] = { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16 };
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(suff[i], want_suff[i]) << "position " << i;

    int gs[16];
    build_good_suffix_table(suff, 16, gs);
    const int want_gs[16] = { 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, -15 };
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(gs[i], want_gs[i]) << "position " << i;
}

namespace {

struct PairCase {
    const char *name;
    std::string pattern;
    int first, second;
};

const PairCase pair_cases[] = {
    // "V" is the marker's rarest byte, "F" the next: the 0 bytes, "@" and
    // the letters that are x86 prefixes are left alone.
    { "the marker", marker, 2, 12 },
    { "rarest value first, then the rarest other value", std::string("\x00\x00\xa7\x00\x48", 5), 2, 4 },
    { "on equal bytes the leftmost", "VeV", 0, 1 },
    { "one value: the two ends", "aaaaa", 0, 4 },
    { "one byte", "a", 0, 0 },
    { "two bytes of one value", "aa", 0, 1 },
};

} // namespace

TEST(SearcherTables, PrefilterPair)
{
    for (const PairCase &c : pair_cases) {
        SCOPED_TRACE(c.name);
        int first = -1, second = -1;
        build_prefilter_pair(bytes_of(c.pattern), static_cast<int>(c.pattern.size()), &first, &second);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

namespace {

std::vector<int> brute_suffix_lengths(const std::string &p)
{
    const int m = static_cast<int>(p.size());
    std::vector<int> suff(m);
    for (int i = 0; i < m; i++) {
        int k = 0;
        while (k <= i && p[i - k] == p[m - 1 - k])
            k++;
        suff[i] = k;
    }
    return suff;
}

// The smallest shift s of the pattern against itself under which the bytes
// right of position j still match and, where s leaves one under j, a
// different byte comes there (s = m always qualifies).
int brute_good_suffix(const std::string &p, int j)
{
    const int m = static_cast<int>(p.size());
    for (int s = 1; s < m; s++) {
        bool ok = true;
        for (int t = j + 1; t < m && ok; t++)
            ok = t - s < 0 || p[t - s] == p[t];
        if (ok && (j - s < 0 || p[j - s] != p[j]))
            return s;
    }
    return m;
}

// m minus the longest proper prefix of p that is also its suffix.
int brute_full_match_shift(const std::string &p)
{
    const int m = static_cast<int>(p.size());
    for (int s = 1; s < m; s++) {
        if (p.compare(s, std::string::npos, p, 0, m - s) == 0)
            return s;
    }
    return m;
}

} // namespace

// Every pattern of 1 to 10 bytes over {a, b}: 2,046 patterns.
TEST(SearcherTables, SuffixLengthsAndGoodSuffixesAgainstDefinitions)
{
    int checked = 0;
    for (int m = 1; m <= 10; m++) {
        for (int bits = 0; bits < (1 << m); bits++) {
            std::string p;
            for (int i = 0; i < m; i++)
                p += (bits >> i) & 1 ? 'b' : 'a';
            SCOPED_TRACE(p);
            int suff[10], gs[10];
            build_suffix_lengths(bytes_of(p), m, suff);
            build_good_suffix_table(suff, m, gs);
            const std::vector<int> want_suff = brute_suffix_lengths(p);
            for (int i = 0; i < m; i++)
                ASSERT_EQ(suff[i], want_suff[i]) << "suffix length at " << i;
            for (int j = 0; j < m - 1; j++)
                ASSERT_EQ(gs[j], brute_good_suffix(p, j)) << "good suffix at " << j;
            ASSERT_EQ(gs[m - 1], -brute_full_match_shift(p));
            checked++;
        }
    }
    EXPECT_EQ(checked, 2046);
}

namespace {

std::string repeated(const std::string &piece, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += piece;
    return all;
}

struct SearchSeed {
    const char *name;
    std::string pattern;
    std::string haystack;
    std::vector<int64_t> positions; // every occurrence, in order
};


const SearchSeed search_seeds[] = {
    { "marker alone", marker, marker, { 0 } },
    { "marker amid text", marker, "xyz" + marker + "VERSION", { 3 } },
    { "marker at the end", marker, "abcdefghij" + marker, { 10 } },
    { "pattern from the searcher's description", "aaabaa", "bbabbaaabaabbb", { 5 } },
    { "single byte, all occurrences", "a", "aabaxa", { 0, 1, 3, 5 } },
    { "run of one byte overlaps itself", "aa", "aaaaa", { 0, 1, 2, 3 } },
    { "period two", "abab", "abababxabab", { 0, 2, 7 } },
    { "border of two", "abcab", "abcabcabxabcab", { 0, 3, 9 } },
    { "every byte value", std::string("\x00\xff\x80\x7f", 4), std::string("\x00\xff\x80\x7f\x00\xff\x80\x7f", 8), { 0, 4 } },
    // Markers sharing their 0 byte: 15 bytes apart.
    { "markers sharing a 0 byte", marker, marker + marker.substr(1), { 0, 15 } },
    { "three chained markers", marker,
      marker + marker.substr(1) + marker.substr(1), { 0, 15, 30 } },
    // Ranges that hold no whole occurrence.
    { "empty range", "a", "", {} },
    { "pattern longer than the range", "abc", "ab", {} },
    { "marker without its last byte", marker, marker.substr(0, 15), {} },
    { "marker cut short at the end", marker, "abc" + marker.substr(0, 15), {} },
    { "marker without its first byte", marker, marker.substr(1) + "abc", {} },
    { "near miss in every position", "aaab", "aabaabaaacaaa", {} },
    // Candidates of the prefilter that fail, every 16th window, then
    // occurrences.
    { "marker after many with another last byte", marker,
      repeated(marker.substr(0, 15) + "x", 40) + marker, { 640 } },
    { "marker after many with another first byte", marker,
      repeated("x" + marker.substr(1), 40) + marker + marker.substr(1), { 640, 655 } },
    // So many candidates fail that the search goes on by the steps alone,
    // from the right place: the "V" and "F" the prefilter compares in every
    // fourth window; windows that all begin with the pattern's first 39
    // bytes.
    { "marker after a candidate every fourth window", marker,
      repeated("FxVx", 40) + marker + repeated("FxVx", 40) + marker, { 160, 336 } },
    { "long pattern of one value in runs one too short", std::string(40, 'a'),
      repeated(std::string(39, 'a') + "b", 20) + std::string(41, 'a'), { 800, 801 } },
};

} // namespace

// Each seed padded with 0 to 34 filler bytes before and after, on every path.
TEST(SearcherFind, SeedsWithPadding)
{
    for (int path : available_paths()) {
        for (const SearchSeed &seed : search_seeds) {
            SCOPED_TRACE(std::string(search_path_name(path)) + ": " + seed.name);
            ASSERT_EQ(seed.pattern.find('#'), std::string::npos) << "the filler must not occur in a pattern";
            SearcherPtr s = make_searcher_on_path(seed.pattern, path);
            ASSERT_NE(s, nullptr);
            for (int before = 0; before <= 34; before++) {
                for (int after = 0; after <= 34; after++) {
                    const std::string range = std::string(before, '#') + seed.haystack + std::string(after, '#');
                    std::vector<int64_t> want = seed.positions;
                    for (int64_t &at : want)
                        at += before;
                    const int64_t length = static_cast<int64_t>(range.size());
                    ASSERT_EQ(find_all(s.get(), bytes_of(range), length), want)
                        << before << " before, " << after << " after";
                    ASSERT_EQ(searcher_find(s.get(), bytes_of(range), length), want.empty() ? -1 : want[0]);
                }
            }
        }
    }
}

TEST(SearcherFindNext, PreviousPositionNearTheEnd)
{
    for (int path : available_paths()) {
        SCOPED_TRACE(search_path_name(path));
        SearcherPtr s = make_searcher_on_path(marker, path);
        ASSERT_NE(s, nullptr);
        const std::string range = "ab" + marker + marker.substr(1);
        const int64_t length = static_cast<int64_t>(range.size());
        EXPECT_EQ(searcher_find_next(s.get(), bytes_of(range), length, 2), 17);
        // From 17 the search would start at 32, one byte before the end.
        EXPECT_EQ(searcher_find_next(s.get(), bytes_of(range), length, 17), -1);
        // Even a previous position past the end forms no pointer outside.
        EXPECT_EQ(searcher_find_next(s.get(), bytes_of(range), length, length + 100), -1);
        EXPECT_EQ(searcher_find_next(s.get(), bytes_of(range), length, -1), -1);
    }
}

namespace {

// The random generator's raw output, so that both builds draw the same data.
struct Draw {
    std::mt19937 gen{ 20200920u };
    uint32_t below(uint32_t n) { return gen() % n; }
};

} // namespace

// Random haystacks against the naive search, from a fixed seed. Small
// alphabets make occurrences, overlapping ones included, frequent; patterns
// cut from the haystack itself make long ones occur.
TEST(SearcherFind, AgreesWithNaiveSearch)
{
    Draw draw;
    const std::vector<int> paths = available_paths();
    const std::string alphabets[] = { "ab", "abc", "aaab", std::string("\x00\x40\xff", 3) };
    long occurrences = 0;
    for (int round = 0; round < 4000; round++) {
        std::string haystack;
        const std::string &alphabet = alphabets[round % 4];
        const uint32_t length = draw.below(round % 10 == 0 ? 2000 : 300);
        for (uint32_t i = 0; i < length; i++)
            haystack += round % 5 == 4 ? static_cast<char>(draw.below(256)) : alphabet[draw.below(alphabet.size())];
        std::string pattern;
        if (round % 3 == 0 && length > 0) {
            const uint32_t from = draw.below(length);
            const uint32_t max = length - from < 256 ? length - from : 256;
            pattern = haystack.substr(from, 1 + draw.below(max));
        } else {
            const uint32_t m = 1 + draw.below(round % 7 == 0 ? 256 : 8);
            for (uint32_t i = 0; i < m; i++)
                pattern += alphabet[draw.below(alphabet.size())];
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const int m = static_cast<int>(pattern.size());
        // A buffer of exactly the range's size, so that a sanitizer build
        // catches any read past its end.
        const std::vector<unsigned char> range(haystack.begin(), haystack.end());
        const std::vector<int64_t> want = naive_find_all(bytes_of(pattern), m, range.data(), length);
        for (int path : paths) {
            SCOPED_TRACE(search_path_name(path));
            SearcherPtr s = make_searcher_on_path(pattern, path);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(searcher_find(s.get(), range.data(), length), want.empty() ? -1 : want[0]);
            ASSERT_EQ(find_all(s.get(), range.data(), length), want);
        }
        occurrences += static_cast<long>(want.size());
    }
    EXPECT_GT(occurrences, 10000) << "the data should hold plenty of occurrences";
}

namespace {

struct EdgePattern {
    const char *name;
    std::string pattern;
};

const EdgePattern edge_patterns[] = {
    { "the marker", marker },
    { "one byte", "V" },
    { "two bytes of one value", "zz" },
    { "repeated bytes", "abaabaab" },
    { "256 bytes", repeated("0123456789abcdef", 16) },
};

} // namespace

// Occurrences at every place in ranges of every length from the pattern's
// to well over two of the widest vectors, starting at every alignment: the
// first step, the last (which overlaps the one before it) and the narrower
// paths for short ranges all see windows at their edges. Every 11th window
// holds the pattern's two prefilter bytes, a candidate that usually fails.
// Each range ends where its allocation ends.
TEST(SearcherFind, EveryPlaceEveryLengthEveryAlignment)
{
    const std::vector<int> paths = available_paths();
    for (const EdgePattern &e : edge_patterns) {
        const std::string &p = e.pattern;
        const int m = static_cast<int>(p.size());
        int first = 0, second = 0;
        build_prefilter_pair(bytes_of(p), m, &first, &second);
        std::vector<SearcherPtr> searchers;
        for (int path : paths)
            searchers.push_back(make_searcher_on_path(p, path));
        for (int windows = 1; windows <= 80; windows++) {
            const int length = m - 1 + windows;
            for (int place = -1; place < windows; place++) {
                std::string text(static_cast<size_t>(length), '\x01');
                for (int w = 3; w < windows; w += 11) {
                    text[static_cast<size_t>(w + first)] = p[static_cast<size_t>(first)];
                    text[static_cast<size_t>(w + second)] = p[static_cast<size_t>(second)];
                }
                if (place >= 0)
                    text.replace(static_cast<size_t>(place), static_cast<size_t>(m), p);
                const std::vector<int64_t> want = naive_find_all(bytes_of(p), m, bytes_of(text), length);
                for (int align = 0; align < 32; align += place < 0 || windows % 7 == 0 ? 1 : 13) {
                    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(align + length)]);
                    unsigned char *range = buffer.get() + align;
                    memcpy(range, text.data(), static_cast<size_t>(length));
                    for (size_t k = 0; k < paths.size(); k++) {
                        const MarkerSearcher *s = searchers[k].get();
                        ASSERT_EQ(find_all(s, range, length), want)
                            << e.name << ", " << search_path_name(paths[k]) << ": " << windows << " windows, at "
                            << place << ", alignment " << align;
                    }
                }
            }
        }
    }
}
