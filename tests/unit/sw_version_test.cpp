// The software version string of a block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tests/support/block_writer.h"
#include "text/text.h"

namespace {

// One table row. The sample block is used as is when key is null; otherwise set_block_field
// changes that one field before formatting. expected is the whole string.
struct SwVersionCase {
    const char *name;
    const char *key;   // a field set on the self-like block, or null
    // A std::string rather than a C string, so a row can carry an embedded NUL, as the terminator
    // row does by giving its length of 10 explicitly.
    std::string value;
    const char *expected;
};


// Traced examples: "4123:4168" is read after the first colon, giving 4168, and the colon adds X.
// "-12" becomes a huge unsigned number and clamps to 999999999. Month 13 shows as 00. Year -1
// clamps to 9999.
const SwVersionCase sw_version_cases[] = {
    { "the release itself", nullptr, "", "R.2020.09.000128638" },
    // Revision text: the number after the first colon counts, and a colon
    // marks a mixed tree.
    { "range with colon", "revision", "4123:4168", "R.2020.09.000004168X" },
    { "colon and nothing after", "revision", "4123:", "R.2020.09.000000000X" },
    { "empty revision", "revision", "", "R.2020.09.000000000" },
    { "letters after the digits", "revision", "4168MS", "R.2020.09.000004168" },
    { "blank after the colon", "revision", "12: 34", "R.2020.09.000000034X" },
    { "plus sign", "revision", "+77", "R.2020.09.000000077" },
    { "above nine digits", "revision", "1000000000", "R.2020.09.999999999" },
    { "negative", "revision", "-12", "R.2020.09.999999999" },
    { "beyond 32 bits", "revision", "99999999999", "R.2020.09.999999999" },
    { "nine digits", "revision", "999999999", "R.2020.09.999999999" },
    { "colon behind the terminator", "revision", std::string("1234\0zz:56", 10), "R.2020.09.000000056X" },
    // Release type character.
    { "space type", "rel_type", "32", "?.2020.09.000128638" },
    { "zero type", "rel_type", "0", "?.2020.09.000128638" },
    { "DEL type", "rel_type", "127", "?.2020.09.000128638" },
    { "wide type", "rel_type", "338", "?.2020.09.000128638" },
    { "negative type", "rel_type", "-1", "?.2020.09.000128638" },
    { "lower-case type", "rel_type", "x", "x.2020.09.000128638" },
    { "bang type", "rel_type", "33", "!.2020.09.000128638" },
    // Year and month are clamped into their columns.
    { "year 10000", "rel_year", "10000", "R.9999.09.000128638" },
    { "year -1", "rel_year", "-1", "R.9999.09.000128638" },
    { "year 0", "rel_year", "0", "R.0000.09.000128638" },
    { "year 7", "rel_year", "7", "R.0007.09.000128638" },
    { "month 13", "rel_month", "13", "R.2020.00.000128638" },
    { "month -1", "rel_month", "-1", "R.2020.00.000128638" },
    { "month 12", "rel_month", "12", "R.2020.12.000128638" },
    // Suffix letters, one flag at a time.
    { "modified", "local_modifications", "1", "R.2020.09.000128638M" },
    { "split", "local_split", "2", "R.2020.09.000128638S" },
    { "mixed", "local_mixed_rev", "-1", "R.2020.09.000128638X" },
    { "debug", "debug_compilation", "1", "R.2020.09.000128638D" },
};

} // namespace

TEST(FormatSwVersion, Cases)
{
    for (const SwVersionCase &c : sw_version_cases) {
        SCOPED_TRACE(c.name);
        VersionInfoBlock b = sample_block();
        if (c.key) {
            ASSERT_TRUE(set_block_field(&b, c.key, c.value));
        }
        sanitize_block_texts(&b);
        // Far above SW_VERSION_MIN_SIZE, so no row is truncated.
        char buf[64];
        EXPECT_STREQ(format_sw_version(buf, sizeof buf, &b), c.expected);
    }
}

// Sets every suffix flag and overflows year and revision, which gives the longest possible text:
// 23 characters plus the terminator, exactly SW_VERSION_MIN_SIZE.
TEST(FormatSwVersion, LongestStringFillsTheLeastBuffer)
{
    VersionInfoBlock b = sample_block();
    b.local_modifications = b.local_split = b.local_mixed_rev = b.debug_compilation = 1;
    b.rel_year = 0xFFFFFFFFu;
    // Copies 13 characters and the NUL. After the colon, -2147483649 saturates to INT32_MIN, which
    // as unsigned is 2147483648 and clamps to 999999999. The colon also adds X.
    memcpy(b.revision, "1:-2147483649", 14);
    char buf[SW_VERSION_MIN_SIZE];
    // Fills the buffer with non-NUL bytes, so a missing terminator would show up as extra
    // characters.
    memset(buf, 'z', sizeof buf);
    EXPECT_STREQ(format_sw_version(buf, sizeof buf, &b), "R.9999.09.999999999MSXD");
    EXPECT_EQ(strlen(buf), 23u);
}

namespace {

// The string as the C library's printf and strtoll make it: the reference
// the direct formatting must match.
std::string reference_sw_version(const VersionInfoBlock &b)
{
    const char *field = b.revision;
    // Like the direct code, searches the whole field, including bytes past the first NUL.
    const char *colon = static_cast<const char *>(memchr(field, ':', BLOCK_REVISION_SIZE));
    const char *from = colon ? colon + 1 : field;
    // Copies up to the field's end, but c_str stops strtoll at the first NUL, so only text before
    // the terminator is read.
    std::string text(from, field + BLOCK_REVISION_SIZE);
    long long n = strtoll(text.c_str(), nullptr, 10);
    // strtoll gives 64 bits; clamping here reproduces the saturation of a 32-bit conversion.
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    // A negative value wraps through int32_t to a large unsigned number, which the next clamp
    // turns into 999999999.
    uint32_t rev = static_cast<uint32_t>(static_cast<int32_t>(n));
    if (rev > 999999999)
        rev = 999999999;
    uint32_t year = b.rel_year > 9999 ? 9999 : b.rel_year;
    uint32_t month = b.rel_month > 12 ? 0 : b.rel_month;
    // Codes outside 33..126, space and DEL included, print as '?'.
    int type = (b.rel_type >= 33 && b.rel_type <= 126) ? static_cast<int>(b.rel_type) : '?';
    char buf[64];
    snprintf(buf, sizeof buf, "%c.%04i.%02i.%09u%s%s%s%s", type, (int)year, (int)month, rev,
             b.local_modifications ? "M" : "", b.local_split ? "S" : "",
             (b.local_mixed_rev || colon) ? "X" : "", b.debug_compilation ? "D" : "");
    return buf;
}

} // namespace

// Random blocks, their fields drawn near the edges that matter: the direct
// formatting gives what printf gives, and a short buffer gets the start.
TEST(FormatSwVersion, SameAsPrintfForRandomBlocks)
{
    // The fixed seed keeps every run identical; a failure reports its round number.
    std::mt19937 rng(20201120);
    // Boundaries for the printable type range (32/33, 126/127), month (12/13), year (9999/10000)
    // and the int32 sign bit.
    const uint32_t edges[] = { 0, 1, 7, 12, 13, 32, 33, 126, 127, 9999, 10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF };
    auto number = [&] {
        // Half the draws take an edge value; the rest take any 32-bit value.
        return rng() % 2 ? edges[rng() % (sizeof edges / sizeof edges[0])] : static_cast<uint32_t>(rng());
    };
    // Holds white space, signs, a colon, digits and two letters; the repeated 9s make long digit
    // runs likelier. sizeof minus one skips the array's terminator.
    const char alphabet[] = " \t+-:0123456789999aX";
    for (int round = 0; round < 20000; round++) {
        VersionInfoBlock b = sample_block();
        b.rel_type = number();
        b.rel_year = number();
        b.rel_month = number();
        b.local_modifications = rng() % 2;
        b.local_split = rng() % 2;
        b.local_mixed_rev = rng() % 2;
        b.debug_compilation = rng() % 2;
        for (char &c : b.revision)
            c = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : 0;
        // Only half the blocks are sanitized, so raw fields are checked too.
        if (rng() % 2)
            sanitize_block_texts(&b);
        std::string want = reference_sw_version(b);
        char buf[SW_VERSION_MIN_SIZE];
        ASSERT_EQ(format_sw_version(buf, sizeof buf, &b), want) << round;
        // 1 to 20, always below the longest text. For example, a size of 1 must yield the empty
        // string.
        size_t small = rng() % 20 + 1;
        char cut[SW_VERSION_MIN_SIZE];
        format_sw_version(cut, small, &b);
        ASSERT_EQ(std::string(cut), want.substr(0, small - 1)) << round;
    }
}
