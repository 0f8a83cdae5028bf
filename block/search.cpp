// The marker searcher: a Boyer-Moore search for one pattern of 1 to 256
// bytes in a byte range. It knows nothing of blocks; extract.cpp builds the
// one searcher of the process for the marker.
//
// A searcher is built once and then used for any number of searches. It
// refers to its pattern p of m bytes (not copied) and holds two tables:
//
// - bad_char[256]: for each byte value, the position of its last occurrence
//   in p, or -1 when p lacks it. After a mismatch at pattern position i
//   against byte x, moving the window by i - bad_char[x] lines x up with its
//   last occurrence in p (or moves p past x when p lacks it).
// - good_suffix[m]: for i below m - 1, the shift after a mismatch at i when
//   p[i + 1 .. m - 1] has matched: the smallest shift that brings an equal
//   run of p under the matched bytes with a different byte in front of it,
//   or, failing that, a prefix of p that is also a suffix of it. The last
//   slot, which no mismatch with a matched run behind it can use, holds the
//   full-match shift negated: m minus the longest proper prefix of p that is
//   also its suffix. That is the closest a second occurrence can follow one.
//
// Building also needs a suffix-length table, suff[i], the length of the
// longest common suffix of p[0 .. i] and p; it lives on the stack while the
// searcher is built. All tables take O(m + 256) time and one allocation.
//
// Positions and lengths are signed 64-bit: files of 2 GiB and more (up to
// 4 GiB - 1 bytes) are searched whole, and -1 stays free to mean "none".
//
// A search over a range of L bytes inspects each window from its right end
// and usually leaves it after one byte: a window whose last byte does not
// occur in p moves on by m. Typical data therefore costs about L / m byte
// reads; a periodic pattern in periodic data costs up to about L * m, which
// the marker, with its full-match shift of 15 out of 16, cannot provoke.
//
// The search, with pos the window's start in the range and i the pattern
// position being compared:
//
// 1. Stop with -1 once the window no longer fits (pos above L - m).
// 2. Compare r[pos + i] with p[i], starting at i = m - 1.
// 3. On a match, go left; when every byte has matched, pos is the answer.
// 4. On a mismatch, move the window by the larger of the bad-character
//    shift (at least 1) and good_suffix[i], and start again at i = m - 1.
//
// Step 2 usually ends at once with a byte that p lacks, and step 4 then
// moves by m. The search checks the last bytes of several windows m apart
// together and passes over them when none occurs in p: the windows visited
// and the positions found are those of the steps above, reached faster.
//
// The next occurrence after one at pos is searched from pos plus the
// full-match shift, so overlapping occurrences are all reported.
#include "block/search_detail.h"

#include <bit>
#include <new>

#include "base/base.h"

constexpr int MAX_PATTERN = 256;

// Windows whose last bytes the fast path of the search looks at together.
constexpr int SKIP_WINDOWS = 4;

struct MarkerSearcher {
    const unsigned char *pattern; // m bytes, owned by the caller
    int m;                        // 1 .. MAX_PATTERN
    int bad_char[256];            // last position of each byte value, or -1
    int good_suffix[MAX_PATTERN]; // shifts; [m - 1] is the negated full-match shift
};

void build_bad_char_table(const unsigned char *pattern, int m, int *bad_char)
{
    for (int v = 0; v < 256; v++)
        bad_char[v] = -1;
    // Increasing order, so that the last occurrence of a byte wins.
    for (int i = 0; i < m; i++)
        bad_char[pattern[i]] = i;
}

void build_suffix_lengths(const unsigned char *pattern, int m, int *suff)
{
    const unsigned char *p = pattern;
    suff[m - 1] = m;
    // [g + 1, f] is the rightmost region found so far that equals a suffix
    // of p (the one ending at f). Inside it, suff[i] equals the entry at the
    // corresponding place of that suffix, unless that entry reaches the
    // region's left edge: the common suffix may then go on past the edge,
    // so the bytes there are compared afresh.
    int g = m - 1, f = m - 1;
    for (int i = m - 2; i >= 0; i--) {
        if (i > g && suff[i + m - 1 - f] < i - g) {
            suff[i] = suff[i + m - 1 - f];
        } else {
            if (i < g)
                g = i;
            f = i;
            while (g >= 0 && p[g] == p[g + m - 1 - f])
                g--;
            suff[i] = f - g;
        }
    }
}

void build_good_suffix_table(const int *suff, int m, int *gs)
{
    for (int i = 0; i < m; i++)
        gs[i] = 0;
    // A run equal to the suffix of length suff[k] ends at k, and the byte
    // in front of it differs from the one in front of the suffix. Increasing
    // k, so that each slot keeps the smallest shift.
    for (int k = 0; k < m - 1; k++)
        gs[m - 1 - suff[k]] = m - 1 - k;
    // The slots no such run serves fall back on the longest prefix of p that
    // is also its suffix and fits in the matched part. n follows that prefix
    // as k grows; it ends as the full-match shift.
    int n = m;
    for (int k = 0; k < m - 1; k++) {
        if (suff[k] == k + 1)
            n = m - 1 - k;
        if (gs[m - 2 - k] == 0)
            gs[m - 2 - k] = n;
    }
    gs[m - 1] = -n;
}

MarkerSearcher *searcher_create(const unsigned char *pattern, int m)
{
    if (m < 1 || m > MAX_PATTERN)
        return nullptr;
    void *storage = tool_alloc(sizeof(MarkerSearcher));
    if (!storage)
        return nullptr;
    MarkerSearcher *s = new (storage) MarkerSearcher;
    s->pattern = pattern;
    s->m = m;
    build_bad_char_table(pattern, m, s->bad_char);
    int suff[MAX_PATTERN];
    build_suffix_lengths(pattern, m, suff);
    build_good_suffix_table(suff, m, s->good_suffix);
    return s;
}

int64_t searcher_find(const MarkerSearcher *s, const unsigned char *range, int64_t length)
{
    const unsigned char *p = s->pattern;
    const int *bad_char = s->bad_char;
    const int m = s->m;
    const int last = m - 1;
    if (length < m)
        return -1;
    const int64_t final_pos = length - m; // the last window that fits
    // The last position from which SKIP_WINDOWS windows, m apart, all fit.
    const int64_t group_pos = final_pos - int64_t{ SKIP_WINDOWS - 1 } * m;
    int64_t pos = 0;
    for (;;) {
        // Most windows end in a byte that the pattern lacks and move on by
        // m; the search would visit pos, pos + m, ... one by one, each step
        // waiting for the last. Looking at several of them at once gives
        // the same windows without the wait. An entry is -1 only for a
        // missing byte, so the AND is -1 exactly when all of them are.
        while (pos <= group_pos) {
            const unsigned char *w = range + pos + last;
            int all = bad_char[w[0]];
            for (int k = 1; k < SKIP_WINDOWS; k++)
                all &= bad_char[w[k * m]];
            if (all != -1) {
                // Pass over the windows of the group that move on by m, to
                // the first that does not. Its inverse entry has the sign
                // bit set exactly for a byte of the pattern: one bit per
                // window, and the lowest set bit names that window without
                // a branch per window, whose outcome random data makes
                // impossible to foresee.
                unsigned present = 0;
                for (int k = 0; k < SKIP_WINDOWS; k++)
                    present |= (static_cast<unsigned>(~bad_char[w[k * m]]) >> 31) << k;
                pos += int64_t{ m } * std::countr_zero(present);
                break;
            }
            pos += int64_t{ SKIP_WINDOWS } * m;
        }
        // Then step by step, for as long as the windows end in bytes of the
        // pattern: in a run of them (zero bytes, "@" signs) each step
        // follows at once, without going back through the look at several
        // windows, whose answer would only hold each step up.
        for (;;) {
            if (pos > final_pos)
                return -1;
            const int x_last = bad_char[range[pos + last]];
            if (x_last == -1) {
                if (pos <= group_pos)
                    break;
                pos += m; // near the end, where no group of windows fits
                continue;
            }
            // A mismatch at the last pattern position moves by the
            // bad-character rule alone, since nothing has matched for the
            // good-suffix rule to use (its slot holds a negative value):
            // last - bad_char[x], at least 1. It is 0 exactly when x is
            // p[last], whose last occurrence is last itself.
            const int skip = last - x_last;
            if (skip != 0) {
                pos += skip;
                continue;
            }
            int i = last - 1;
            while (i >= 0 && range[pos + i] == p[i])
                i--;
            if (i < 0)
                return pos;
            int shift = i - bad_char[range[pos + i]];
            if (shift < 1)
                shift = 1;
            if (s->good_suffix[i] > shift)
                shift = s->good_suffix[i];
            pos += shift;
        }
    }
}

int64_t searcher_find_next(const MarkerSearcher *s, const unsigned char *range, int64_t length,
                           int64_t previous)
{
    if (previous < 0)
        return -1;
    const int64_t start = previous - s->good_suffix[s->m - 1];
    // Checked here so that no pointer past the range is formed.
    if (length - start < s->m)
        return -1;
    const int64_t found = searcher_find(s, range + start, length - start);
    return found < 0 ? -1 : start + found;
}
