// The marker searcher: a Boyer-Moore search for one pattern of 1 to 256
// bytes in a byte range, with a vectorised prefilter in front of it. It
// knows nothing of blocks; extract.cpp builds the one searcher of the
// process for the marker.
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
// The search, with pos the window's start in the range, L the range's
// length and i the pattern position being compared:
//
// 1. Stop with -1 once the window no longer fits (pos above L - m).
// 2. Compare r[pos + i] with p[i], starting at i = m - 1.
// 3. On a match, go left; when every byte has matched, pos is the answer.
// 4. On a mismatch, move the window by the larger of the bad-character
//    shift (at least 1) and good_suffix[i], and start again at i = m - 1.
//
// No shift of step 4 passes over an occurrence, so the steps return the
// first window, from the left, that is an occurrence. Any way of visiting
// the windows in order that leaves out only windows which cannot be
// occurrences returns the same position. Two such ways are built here.
//
// The skip loop follows the steps themselves. Step 2 usually ends at once
// with a byte that p lacks, and step 4 then moves by m; the loop checks the
// last bytes of several windows m apart together and passes over them when
// none occurs in p. Typical data costs about L / m byte reads; a periodic
// pattern in periodic data costs up to about L * m, which the marker, with
// its full-match shift of 15 out of 16, cannot provoke. Its speed is bounded
// by one table look-up per m bytes, and by a branch on each byte of p met
// at a window's end, so data rich in the pattern's bytes slows it down.
//
// The prefilter looks at every window instead, many at a time, and is
// faster on almost any data. Building chooses two pattern positions, first
// and second: the position of the byte believed rarest in the files the
// tool reads (by BYTE_RANK below), and that of the rarest byte of another
// value (any other position when p holds one value only, the same one when
// m is 1). For the marker they are 2 ("V") and 12 ("F"): its 0 bytes are
// everywhere in binaries, and "@", "E", "I", "N", "O", "R" and "S" are x86
// instruction prefixes and operands. A search with vectors of V bytes:
//
// 1. With fewer than V windows in the range (L - m + 1 below V), take a
//    narrower vector, or the skip loop.
// 2. Load the V bytes at pos + first and those at pos + second, and compare
//    them with p[first] and p[second]: bit k of the result is set when
//    window pos + k holds both bytes.
// 3. For each set bit, lowest first, compare the whole window with p; the
//    first that matches is the answer.
// 4. Move pos on by V, as long as the V windows from pos all fit; the last
//    step stands at L - m - V + 1 and drops the bits of the windows that
//    earlier steps have seen. Its loads, like all others, end at or before
//    the last byte of the range.
// 5. Once the windows that pass step 2 and fail step 3 outnumber one per
//    PREFILTER_BYTES_PER_FAILURE bytes of the range (after a few), the data
//    is full of the chosen bytes: the skip loop searches the rest.
//
// There are three widths: AVX2 with V = 32 where the processor has it
// (chosen at run time, so the build needs no flag for it and runs on any
// x86-64), SSE2 with V = 16 on any x86-64, and V = 8 in a 64-bit word on
// any processor. searcher_create takes the widest the processor offers.
// Each loop takes several steps a round and branches once on all their
// results; the vector loops also ask for the data a little ahead, since
// the processor's own prefetching leaves them waiting on the second-level
// cache. On random bytes in that cache, AVX2 runs at about three times the
// speed of the skip loop and of the C library's memmem (tests/bench/).
//
// The next occurrence after one at pos is searched from pos plus the
// full-match shift, so overlapping occurrences are all reported.
#include "block/search_detail.h"

#include <bit>
#include <cstring>
#include <new>

#include "base/base.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define SEARCH_X86_64 1
#else
#define SEARCH_X86_64 0
#endif

constexpr int MAX_PATTERN = 256;

// Windows whose last bytes the skip loop looks at together.
constexpr int SKIP_WINDOWS = 4;

// The prefilter's candidates that may fail before it gives way to the skip
// loop: some, plus one per this many bytes of the range. A failed candidate
// costs about what the vector loops take for a hundred bytes or more, so
// with one in every 16 windows the prefilter runs at a tenth of its speed.
constexpr int64_t PREFILTER_SLACK = 16;
constexpr int64_t PREFILTER_BYTES_PER_FAILURE = 16;

struct MarkerSearcher {
    const unsigned char *pattern; // m bytes, owned by the caller
    int m;                        // 1 .. MAX_PATTERN
    int path;                     // a SearchPath
    int first, second;            // pattern positions of the prefilter's bytes
    int bad_char[256];            // last position of each byte value, or -1
    int good_suffix[MAX_PATTERN]; // shifts; [m - 1] is the negated full-match shift
};

// How common each byte value is, as a rank from 0 (the rarest) to 255 (the
// most common): bytes counted in about 300 Linux executables and libraries,
// 300 Windows executables and DLLs, and 3,000 C headers and text files,
// weighted 2 : 2 : 1. Only the order matters, and only to the prefilter's
// speed: any table gives the same results.
static const unsigned char BYTE_RANK[256] = {
    255, 252, 239, 236, 227, 238, 216, 188, 226, 204, 223, 183, 167, 173, 213, 242, /* 0x00 */
    212, 159, 148, 162, 157, 152, 103, 109, 187, 116,  97,  94, 114,  90,  79, 191, /* 0x10 */
    254, 106, 128, 155, 237, 153,  83,  98, 215, 201, 200,  89, 184, 180, 189, 194, /* 0x20 */
    205, 206, 158, 161, 149, 164, 126, 112, 174, 181, 154, 156, 143, 151,  92,  85, /* 0x30 */
    193, 235, 190, 208, 232, 224, 178, 172, 253, 230, 113, 145, 234, 195, 196, 199, /* 0x40 */
    214, 130, 209, 222, 218, 179, 160, 131, 185, 147,  61, 142, 141, 150,  74, 248, /* 0x50 */
    163, 240, 192, 233, 231, 251, 229, 197, 211, 244,  93, 176, 225, 210, 247, 243, /* 0x60 */
    221,  56, 241, 245, 249, 220, 171, 168, 175, 182,  87,  75, 133, 108,  69,  82, /* 0x70 */
    170,  91,  76, 207, 198, 203,  65,  42, 121, 246,  15, 228,  84, 217,  47,  39, /* 0x80 */
    186,  78,  21,  27,  80,  31,  14,  10,  72,   5,   7,  18,  55,  22,  16,  95, /* 0x90 */
    118,  12,  13,  19,  30,   4,   9,   0,  68,   8,  25,  11,  48,  17,   2,  20, /* 0xA0 */
     99,   6,   1,   3,  40,  32, 107,  49, 119,  63, 100,  50,  59,  77,  96,  60, /* 0xB0 */
    202, 140, 110, 166, 144, 127, 123, 165, 102, 105,  41,  29,  37,  23,  43,  35, /* 0xC0 */
    138,  54, 111,  46,  28,  34,  44,  33, 115,  64,  38,  73,  24,  53,  52, 122, /* 0xD0 */
    135,  45,  70,  26,  57,  36,  51,  71, 219, 177,  62, 129, 117,  81,  88, 136, /* 0xE0 */
    132,  58,  86, 134,  66,  67, 139, 104, 146, 101, 124, 120, 125, 137, 169, 250, /* 0xF0 */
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

void build_prefilter_pair(const unsigned char *pattern, int m, int *first, int *second)
{
    const unsigned char *p = pattern;
    // On equal ranks the leftmost position wins.
    int a = 0;
    for (int i = 1; i < m; i++) {
        if (BYTE_RANK[p[i]] < BYTE_RANK[p[a]])
            a = i;
    }
    int b = -1;
    for (int i = 0; i < m; i++) {
        if (p[i] != p[a] && (b < 0 || BYTE_RANK[p[i]] < BYTE_RANK[p[b]]))
            b = i;
    }
    // A pattern of one byte value: the two ends, so that a candidate needs
    // the value at both (for m = 1, the one position twice).
    if (b < 0)
        b = a == 0 ? m - 1 : 0;
    *first = a;
    *second = b;
}

int search_best_path()
{
#if SEARCH_X86_64
    // Asked of the processor directly, in the three questions that decide
    // it: the compiler's own feature probe asks a dozen at start-up, and
    // each costs a trap to the hypervisor in a virtual machine. AVX2 needs
    // the processor's AVX and AVX2, and the system saving the YMM registers
    // (OSXSAVE, then XCR0's SSE and AVX state bits).
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
        return SEARCH_SSE2;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6)
        return SEARCH_SSE2;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & bit_AVX2))
        return SEARCH_SSE2;
    return SEARCH_AVX2;
#else
    return SEARCH_PORTABLE;
#endif
}

const char *search_path_name(int path)
{
    static const char *const names[SEARCH_PATH_COUNT] = {
        "avx2",      /* SEARCH_AVX2 */
        "sse2",      /* SEARCH_SSE2 */
        "portable",  /* SEARCH_PORTABLE */
        "skip_loop", /* SEARCH_SKIP_LOOP */
    };
    return path >= 0 && path < SEARCH_PATH_COUNT ? names[path] : "unknown";
}

static bool path_available(int path)
{
    switch (path) {
    case SEARCH_AVX2: return search_best_path() == SEARCH_AVX2;
    case SEARCH_SSE2: return SEARCH_X86_64;
    case SEARCH_PORTABLE:
    case SEARCH_SKIP_LOOP: return true;
    }
    return false;
}

MarkerSearcher *searcher_create_on_path(const unsigned char *pattern, int m, int path)
{
    if (m < 1 || m > MAX_PATTERN || !path_available(path))
        return nullptr;
    void *storage = tool_alloc(sizeof(MarkerSearcher));
    if (!storage)
        return nullptr;
    MarkerSearcher *s = new (storage) MarkerSearcher;
    s->pattern = pattern;
    s->m = m;
    s->path = path;
    build_prefilter_pair(pattern, m, &s->first, &s->second);
    build_bad_char_table(pattern, m, s->bad_char);
    int suff[MAX_PATTERN];
    build_suffix_lengths(pattern, m, suff);
    build_good_suffix_table(suff, m, s->good_suffix);
    return s;
}

MarkerSearcher *searcher_create(const unsigned char *pattern, int m)
{
    return searcher_create_on_path(pattern, m, search_best_path());
}

// The steps, with the last bytes of several windows looked at together.
static int64_t skip_loop_find(const MarkerSearcher *s, const unsigned char *range, int64_t length)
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

// A search through the prefilter, over the range it was given.
struct Prefilter {
    const MarkerSearcher *s;
    const unsigned char *range;
    int64_t length;
    int64_t failed; // candidate windows that were no occurrence
};

// What confirm_candidates returns when the search is to go on.
constexpr int64_t PREFILTER_GO_ON = -2;

// Compares the candidate windows of one step with the pattern, lowest
// first: bit k * stride of mask (no other bits are set) names the window
// at pos + k. Returns the first that is an occurrence. When too many
// candidates have failed, returns the skip loop's result for the rest of
// the range after the last one compared (its position, or -1). Otherwise
// returns PREFILTER_GO_ON.
static int64_t confirm_candidates(Prefilter *f, int64_t pos, uint64_t mask, int stride)
{
    const MarkerSearcher *s = f->s;
    for (; mask != 0; mask &= mask - 1) {
        const int64_t at = pos + std::countr_zero(mask) / stride;
        if (memcmp(f->range + at, s->pattern, s->m) == 0)
            return at;
        f->failed++;
        if (f->failed > PREFILTER_SLACK + at / PREFILTER_BYTES_PER_FAILURE) {
            // No occurrence begins at or before at: the rest from at + 1,
            // which is no pointer past the range (at is below L - m + 1).
            const int64_t from = at + 1;
            const int64_t found = skip_loop_find(s, f->range + from, f->length - from);
            return found < 0 ? -1 : from + found;
        }
    }
    return PREFILTER_GO_ON;
}

// The portable width: eight windows in a 64-bit word, whose byte k is the
// one at the lowest address plus k on any processor.
constexpr int WORD_WINDOWS = 8;
constexpr uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t ONE_PER_BYTE = 0x0101010101010101ull;

static uint64_t load_word(const unsigned char *at)
{
    uint64_t word;
    memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The top bit of each byte of word that equals the byte repeated in
// repeated, and no other bit. No carry crosses a byte: each low part
// plus 0x7F stays below 0x100.
static uint64_t equal_bytes(uint64_t word, uint64_t repeated)
{
    const uint64_t x = word ^ repeated;
    return ~(((x & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | x | LOW_SEVEN_BITS);
}

static int64_t portable_find(const MarkerSearcher *s, const unsigned char *range, int64_t length)
{
    const int m = s->m;
    if (length - m + 1 < WORD_WINDOWS)
        return skip_loop_find(s, range, length);
    // The position of the last step whose windows all fit.
    const int64_t last = length - m - (WORD_WINDOWS - 1);
    const unsigned char *at1 = range + s->first;
    const unsigned char *at2 = range + s->second;
    const uint64_t byte1 = ONE_PER_BYTE * s->pattern[s->first];
    const uint64_t byte2 = ONE_PER_BYTE * s->pattern[s->second];
    Prefilter f = { s, range, length, 0 };
    int64_t pos = 0;
    // Two steps a round, each looking at the rarer byte alone first, which
    // is usually enough.
    for (; pos + WORD_WINDOWS <= last; pos += 2 * WORD_WINDOWS) {
        const uint64_t low = equal_bytes(load_word(at1 + pos), byte1);
        const uint64_t high = equal_bytes(load_word(at1 + pos + WORD_WINDOWS), byte1);
        if ((low | high) == 0)
            continue;
        const uint64_t mask_low = low & equal_bytes(load_word(at2 + pos), byte2);
        if (mask_low != 0) {
            const int64_t found = confirm_candidates(&f, pos, mask_low, 8);
            if (found != PREFILTER_GO_ON)
                return found;
        }
        const uint64_t mask_high = high & equal_bytes(load_word(at2 + pos + WORD_WINDOWS), byte2);
        if (mask_high != 0) {
            const int64_t found = confirm_candidates(&f, pos + WORD_WINDOWS, mask_high, 8);
            if (found != PREFILTER_GO_ON)
                return found;
        }
    }
    for (; pos <= last; pos += WORD_WINDOWS) {
        uint64_t mask = equal_bytes(load_word(at1 + pos), byte1);
        if (mask == 0)
            continue;
        mask &= equal_bytes(load_word(at2 + pos), byte2);
        if (mask != 0) {
            const int64_t found = confirm_candidates(&f, pos, mask, 8);
            if (found != PREFILTER_GO_ON)
                return found;
        }
    }
    if (pos - last < WORD_WINDOWS) {
        const uint64_t seen = ~uint64_t{ 0 } << (8 * (pos - last));
        const uint64_t mask = equal_bytes(load_word(at1 + last), byte1) & equal_bytes(load_word(at2 + last), byte2) & seen;
        const int64_t found = confirm_candidates(&f, last, mask, 8);
        if (found != PREFILTER_GO_ON)
            return found;
    }
    return -1;
}

#if SEARCH_X86_64

constexpr int SSE2_WINDOWS = 16;
constexpr int AVX2_WINDOWS = 32;

// How far ahead of the loads the vector loops ask for the data: without
// it, data in the second-level cache arrives too slowly for them. The
// address is computed as an integer, since it may lie past the range; a
// prefetch never faults. Only ranges of up to PREFETCH_UP_TO bytes are
// prefetched: a larger one (a mapped part of a file) comes from memory,
// where the processor's own prefetching does better alone (W1 of the
// benchmark: about a tenth faster without).
constexpr uintptr_t PREFETCH_DISTANCE = 1024;
constexpr int64_t PREFETCH_UP_TO = int64_t{ 1 } << 20;

static void prefetch_ahead(bool wanted, const unsigned char *at)
{
    if (wanted)
        _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(at) + PREFETCH_DISTANCE),
                     _MM_HINT_T0);
}

// 0xFF in byte k when the bytes at at1 + k and at2 + k equal those that
// byte1 and byte2 repeat, for k from 0 to 15. Unaligned loads.
static __m128i sse2_pair_bytes(const unsigned char *at1, const unsigned char *at2, __m128i byte1, __m128i byte2)
{
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at2));
    return _mm_and_si128(_mm_cmpeq_epi8(v1, byte1), _mm_cmpeq_epi8(v2, byte2));
}

static uint32_t sse2_bits(__m128i bytes)
{
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

static int64_t sse2_find(const MarkerSearcher *s, const unsigned char *range, int64_t length)
{
    const int m = s->m;
    if (length - m + 1 < SSE2_WINDOWS)
        return portable_find(s, range, length);
    const int64_t last = length - m - (SSE2_WINDOWS - 1);
    const unsigned char *at1 = range + s->first;
    const unsigned char *at2 = range + s->second;
    const __m128i byte1 = _mm_set1_epi8(static_cast<char>(s->pattern[s->first]));
    const __m128i byte2 = _mm_set1_epi8(static_cast<char>(s->pattern[s->second]));
    Prefilter f = { s, range, length, 0 };
    const bool prefetch = length <= PREFETCH_UP_TO;
    int64_t pos = 0;
    // Four steps a round, whose results are looked at together: windows
    // that pass are rare, and a round then costs a single branch.
    for (; pos + 3 * SSE2_WINDOWS <= last; pos += 4 * SSE2_WINDOWS) {
        prefetch_ahead(prefetch, at1 + pos);
        const __m128i b0 = sse2_pair_bytes(at1 + pos, at2 + pos, byte1, byte2);
        const __m128i b1 = sse2_pair_bytes(at1 + pos + 16, at2 + pos + 16, byte1, byte2);
        const __m128i b2 = sse2_pair_bytes(at1 + pos + 32, at2 + pos + 32, byte1, byte2);
        const __m128i b3 = sse2_pair_bytes(at1 + pos + 48, at2 + pos + 48, byte1, byte2);
        const uint32_t any = sse2_bits(_mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3)));
        if (any != 0) {
            const uint64_t mask = sse2_bits(b0) | sse2_bits(b1) << 16 | uint64_t{ sse2_bits(b2) } << 32 |
                                  uint64_t{ sse2_bits(b3) } << 48;
            const int64_t found = confirm_candidates(&f, pos, mask, 1);
            if (found != PREFILTER_GO_ON)
                return found;
        }
    }
    for (; pos <= last; pos += SSE2_WINDOWS) {
        const uint32_t mask = sse2_bits(sse2_pair_bytes(at1 + pos, at2 + pos, byte1, byte2));
        if (mask != 0) {
            const int64_t found = confirm_candidates(&f, pos, mask, 1);
            if (found != PREFILTER_GO_ON)
                return found;
        }
    }
    if (pos - last < SSE2_WINDOWS) {
        const uint32_t seen = ~uint32_t{ 0 } << (pos - last);
        const uint32_t mask = sse2_bits(sse2_pair_bytes(at1 + last, at2 + last, byte1, byte2)) & seen;
        const int64_t found = confirm_candidates(&f, last, mask, 1);
        if (found != PREFILTER_GO_ON)
            return found;
    }
    return -1;
}

// The AVX2 functions carry the target themselves, so that the rest of the
// build stays runnable on any x86-64; they run only where
// search_best_path found AVX2.

// 0xFF in byte k when the bytes at at1 + k and at2 + k equal those that
// byte1 and byte2 repeat, for k from 0 to 31. Unaligned loads.
[[gnu::target("avx2")]] static __m256i avx2_pair_bytes(const unsigned char *at1, const unsigned char *at2,
                                                       __m256i byte1, __m256i byte2)
{
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at2));
    return _mm256_and_si256(_mm256_cmpeq_epi8(v1, byte1), _mm256_cmpeq_epi8(v2, byte2));
}

[[gnu::target("avx2")]] static uint32_t avx2_bits(__m256i bytes)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

[[gnu::target("avx2")]] static int64_t avx2_find(const MarkerSearcher *s, const unsigned char *range, int64_t length)
{
    const int m = s->m;
    if (length - m + 1 < AVX2_WINDOWS)
        return sse2_find(s, range, length);
    const int64_t last = length - m - (AVX2_WINDOWS - 1);
    const unsigned char *at1 = range + s->first;
    const unsigned char *at2 = range + s->second;
    const __m256i byte1 = _mm256_set1_epi8(static_cast<char>(s->pattern[s->first]));
    const __m256i byte2 = _mm256_set1_epi8(static_cast<char>(s->pattern[s->second]));
    Prefilter f = { s, range, length, 0 };
    const bool prefetch = length <= PREFETCH_UP_TO;
    int64_t pos = 0;
    // Two steps a round, as in sse2_find.
    for (; pos + AVX2_WINDOWS <= last; pos += 2 * AVX2_WINDOWS) {
        prefetch_ahead(prefetch, at1 + pos);
        const __m256i low = avx2_pair_bytes(at1 + pos, at2 + pos, byte1, byte2);
        const __m256i high = avx2_pair_bytes(at1 + pos + AVX2_WINDOWS, at2 + pos + AVX2_WINDOWS, byte1, byte2);
        const __m256i any = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(any, any)) {
            const uint64_t mask = avx2_bits(low) | uint64_t{ avx2_bits(high) } << AVX2_WINDOWS;
            const int64_t found = confirm_candidates(&f, pos, mask, 1);
            if (found != PREFILTER_GO_ON)
                return found;
        }
    }
    for (; pos <= last; pos += AVX2_WINDOWS) {
        const uint32_t mask = avx2_bits(avx2_pair_bytes(at1 + pos, at2 + pos, byte1, byte2));
        if (mask != 0) {
            const int64_t found = confirm_candidates(&f, pos, mask, 1);
            if (found != PREFILTER_GO_ON)
                return found;
        }
    }
    if (pos - last < AVX2_WINDOWS) {
        const uint32_t seen = ~uint32_t{ 0 } << (pos - last);
        const uint32_t mask = avx2_bits(avx2_pair_bytes(at1 + last, at2 + last, byte1, byte2)) & seen;
        const int64_t found = confirm_candidates(&f, last, mask, 1);
        if (found != PREFILTER_GO_ON)
            return found;
    }
    return -1;
}

#endif

int64_t searcher_find(const MarkerSearcher *s, const unsigned char *range, int64_t length)
{
    switch (s->path) {
#if SEARCH_X86_64
    case SEARCH_AVX2: return avx2_find(s, range, length);
    case SEARCH_SSE2: return sse2_find(s, range, length);
#endif
    case SEARCH_PORTABLE: return portable_find(s, range, length);
    }
    return skip_loop_find(s, range, length);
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
