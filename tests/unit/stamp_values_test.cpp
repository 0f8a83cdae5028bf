// Field values as the stamper reads them: numbers, the release-type
// character, texts and the format version, and "key=value" assignments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "stamp/stamp_detail.h"
#include "tests/support/capture.h"

namespace {

struct ValueCase {
    const char *name;
    const char *key;
    std::string text;
    int result;
    uint32_t value; // the field's word when result is STAMP_OK
};

const ValueCase value_cases[] = {
    // Numbers in decimal and hexadecimal, up to 32 bits.
    { "decimal", "build_year", "2024", STAMP_OK, 2024 },
    { "leading zeros stay decimal", "build_month", "010", STAMP_OK, 10 },
    { "hexadecimal", "tvx_driver_ver", "0x8160", STAMP_OK, 0x8160 },
    { "upper-case hexadecimal", "qln_abi_ver", "0X8000000B", STAMP_OK, 0x8000000B },
    { "largest decimal", "last_changed_rev", "4294967295", STAMP_OK, 0xFFFFFFFF },
    { "largest hexadecimal", "api_last_changed", "0xffffffff", STAMP_OK, 0xFFFFFFFF },
    { "hexadecimal with leading zeros", "api_last_changed", "0x0000000001", STAMP_OK, 1 },
    { "zero", "build_sec", "0", STAMP_OK, 0 },
    // Negative numbers only where the raw report prints the field signed.
    { "negative in a signed field", "rel_base_rev", "-5", STAMP_OK, 0xFFFFFFFB },
    { "smallest negative", "build_day", "-2147483648", STAMP_OK, 0x80000000 },
    { "signed field above 2^31", "build_day", "4294967295", STAMP_OK, 0xFFFFFFFF },
    { "minus zero in an unsigned field", "build_year", "-0", STAMP_OK, 0 },
    { "negative in an unsigned field", "build_year", "-1", STAMP_NEGATIVE, 0 },
    { "negative in a hexadecimal field", "tvx_driver_ver", "-1", STAMP_NEGATIVE, 0 },
    { "below -2^31", "build_day", "-2147483649", STAMP_OUT_OF_RANGE, 0 },
    { "2^32", "build_year", "4294967296", STAMP_OUT_OF_RANGE, 0 },
    { "nine hexadecimal digits", "qln_abi_ver", "0x100000000", STAMP_OUT_OF_RANGE, 0 },
    { "very long decimal", "build_year", std::string(40, '9'), STAMP_OUT_OF_RANGE, 0 },
    // Anything else is no number.
    { "empty", "build_year", "", STAMP_NOT_A_NUMBER, 0 },
    { "trailing letter", "rel_year", "12a", STAMP_NOT_A_NUMBER, 0 },
    { "long text with a letter", "rel_year", std::string(40, '9') + "x", STAMP_NOT_A_NUMBER, 0 },
    { "leading space", "rel_year", " 12", STAMP_NOT_A_NUMBER, 0 },
    { "plus sign", "rel_year", "+12", STAMP_NOT_A_NUMBER, 0 },
    { "0x alone", "qln_abi_ver", "0x", STAMP_NOT_A_NUMBER, 0 },
    { "negative hexadecimal", "rel_base_rev", "-0x5", STAMP_NOT_A_NUMBER, 0 },
    { "minus alone", "rel_base_rev", "-", STAMP_NOT_A_NUMBER, 0 },
    // rel_type: one character, or \x and hex digits as the raw report prints it.
    { "release letter", "rel_type", "R", STAMP_OK, 'R' },
    { "a digit is a character", "rel_type", "5", STAMP_OK, '5' },
    { "space", "rel_type", " ", STAMP_OK, ' ' },
    { "DEL", "rel_type", "\x7f", STAMP_OK, 127 },
    { "high byte", "rel_type", "\xc8", STAMP_OK, 200 },
    { "escaped zero", "rel_type", "\\x00", STAMP_OK, 0 },
    { "escaped letter", "rel_type", "\\x52", STAMP_OK, 'R' },
    { "escaped wide value", "rel_type", "\\x152", STAMP_OK, 338 },
    { "escaped -1", "rel_type", "\\xffffffff", STAMP_OK, 0xFFFFFFFF },
    { "escaped beyond 32 bits", "rel_type", "\\x100000000", STAMP_OUT_OF_RANGE, 0 },
    { "two characters", "rel_type", "RR", STAMP_NOT_A_CHARACTER, 0 },
    { "a decimal number", "rel_type", "82", STAMP_NOT_A_CHARACTER, 0 },
    { "escape without digits", "rel_type", "\\x", STAMP_NOT_A_CHARACTER, 0 },
    { "escape with a bad digit", "rel_type", "\\x5g", STAMP_NOT_A_CHARACTER, 0 },
    { "empty character", "rel_type", "", STAMP_NOT_A_CHARACTER, 0 },
    // The format version.
    { "version 1", "info_vers", "1", STAMP_OK, 1 },
    { "version 4", "info_vers", "0x4", STAMP_OK, 4 },
    { "version 0", "info_vers", "0", STAMP_BAD_VERSION, 0 },
    { "version 5", "info_vers", "5", STAMP_BAD_VERSION, 0 },
    { "version -1", "info_vers", "-1", STAMP_BAD_VERSION, 0 },
};

} // namespace

TEST(StampParseValue, Numbers)
{
    for (const ValueCase &c : value_cases) {
        SCOPED_TRACE(c.name);
        const BlockField *f = block_field_by_key(c.key);
        ASSERT_NE(f, nullptr);
        VersionInfoBlock b;
        memset(&b, 0xA5, sizeof b);
        VersionInfoBlock before = b;
        EXPECT_EQ(stamp_parse_value(&b, f, c.text.c_str()), c.result);
        if (c.result != STAMP_OK) {
            EXPECT_EQ(memcmp(&b, &before, sizeof b), 0) << "a failure leaves the block as it was";
            continue;
        }
        uint32_t word;
        memcpy(&word, reinterpret_cast<const unsigned char *>(&b) + f->offset, 4);
        EXPECT_EQ(word, c.value);
        // Only the field's own four bytes change.
        memcpy(reinterpret_cast<unsigned char *>(&b) + f->offset, reinterpret_cast<unsigned char *>(&before) + f->offset, 4);
        EXPECT_EQ(memcmp(&b, &before, sizeof b), 0);
    }
}

TEST(StampParseValue, TextsFillUpToTheLastByteButOne)
{
    for (const BlockField &f : block_fields) {
        if (f.show != SHOW_TEXT)
            continue;
        SCOPED_TRACE(f.key);
        VersionInfoBlock b;
        memset(&b, 0xA5, sizeof b);
        const char *field = reinterpret_cast<const char *>(&b) + f.offset;

        std::string longest(f.size - 1, 'x');
        ASSERT_EQ(stamp_parse_value(&b, &f, longest.c_str()), STAMP_OK);
        EXPECT_EQ(std::string(field, f.size), longest + '\0');

        // A shorter text clears the rest of the field: no stale bytes.
        ASSERT_EQ(stamp_parse_value(&b, &f, "a b"), STAMP_OK);
        EXPECT_EQ(std::string(field, f.size), "a b" + std::string(f.size - 3, '\0'));

        EXPECT_EQ(stamp_parse_value(&b, &f, (longest + "y").c_str()), STAMP_TEXT_TOO_LONG);
        EXPECT_EQ(std::string(field, 4), std::string("a b\0", 4));

        ASSERT_EQ(stamp_parse_value(&b, &f, ""), STAMP_OK);
        EXPECT_EQ(std::string(field, f.size), std::string(f.size, '\0'));
    }
}

struct AssignmentCase {
    const char *name;
    const char *assignment;
    int result;
    const char *message; // a part of the message on standard error
};

const AssignmentCase assignment_cases[] = {
    { "number", "build_year=2024", STAMP_OK, "" },
    { "text with an equals sign", "repo_url=http://h/?a=b", STAMP_OK, "" },
    { "empty text", "build_env=", STAMP_OK, "" },
    { "unknown key", "colour=red", STAMP_UNKNOWN_KEY, "unknown key \"colour\"" },
    { "no equals sign", "rel_type", STAMP_UNKNOWN_KEY, "expected key=value" },
    { "empty key", "=5", STAMP_UNKNOWN_KEY, "unknown key \"\"" },
    { "over-long key", "build_year_and_a_very_long_tail_beyond_any_key=1", STAMP_UNKNOWN_KEY, "expected key=value" },
    { "key not case-folded", "BUILD_YEAR=1", STAMP_UNKNOWN_KEY, "unknown key \"BUILD_YEAR\"" },
    { "bad value", "build_month=march", STAMP_NOT_A_NUMBER, "build_month takes a decimal or 0x hexadecimal number, not \"march\"" },
    { "long text", "build_user=sixteen_chars_xx", STAMP_TEXT_TOO_LONG, "build_user holds at most 15 characters, not 16" },
};

TEST(StampSetAssignment, TheLastOfOneKeyCounts)
{
    StampValues v;
    stamp_clear_values(&v, "--set");
    ASSERT_EQ(stamp_set_assignment(&v, "build_env=first one", 3), STAMP_OK);
    ASSERT_EQ(stamp_set_assignment(&v, "build_env=two", 5), STAMP_OK);
    EXPECT_EQ(std::string(v.block.build_env, sizeof v.block.build_env), "two" + std::string(125, '\0'));
    EXPECT_EQ(v.origin[block_field_by_key("build_env") - block_fields], 5);
}

TEST(StampSetAssignment, KeysAndValues)
{
    for (const AssignmentCase &c : assignment_cases) {
        SCOPED_TRACE(c.name);
        StampValues v;
        stamp_clear_values(&v, "--set");
        int result = 0;
        std::string err = capture_stderr([&] { result = stamp_set_assignment(&v, c.assignment, 7); });
        EXPECT_EQ(result, c.result);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        int given = 0;
        for (int origin : v.origin)
            given += origin != 0;
        EXPECT_EQ(given, c.result == STAMP_OK ? 1 : 0);
        if (c.result == STAMP_OK) {
            EXPECT_TRUE(err.empty());
            std::string key(c.assignment, strchr(c.assignment, '=') - c.assignment);
            EXPECT_EQ(v.origin[block_field_by_key(key.c_str()) - block_fields], 7);
        }
    }
}

struct RangeCase {
    const char *key;
    const char *largest;    // the largest value that --set takes
    const char *above;      // the smallest that it refuses
    const char *what;       // how the message names the range
};

// Dates and times as the reports show them: every key with its largest
// value, and the next one.
const RangeCase range_cases[] = {
    { "last_changed_year",  "9999",  "10000", "a year from 0 to 9999" },
    { "last_changed_month", "12",    "13",    "a month from 0 to 12" },
    { "last_changed_day",   "31",    "32",    "a day of the month from 0 to 31" },
    { "build_year",         "9999",  "10000", "a year from 0 to 9999" },
    { "build_month",        "0xc",   "0xd",   "a month from 0 to 12" },
    { "build_day",          "31",    "32",    "a day of the month from 0 to 31" },
    { "rel_year",           "9999",  "10000", "a year from 0 to 9999" },
    { "rel_month",          "12",    "13",    "a month from 0 to 12" },
    { "build_sec",          "86399", "86400", "seconds after midnight from 0 to 86399" },
};

TEST(StampSetAssignment, DatesAndTimesTheReaderShowsAsTheyAre)
{
    for (const RangeCase &c : range_cases) {
        SCOPED_TRACE(c.key);
        const BlockField *f = block_field_by_key(c.key);
        ASSERT_NE(f, nullptr);
        StampValues v;
        stamp_clear_values(&v, "--set");
        for (const char *fits : { "0", c.largest }) {
            EXPECT_EQ(stamp_set_assignment(&v, (std::string(c.key) + "=" + fits).c_str(), 3), STAMP_OK) << fits;
            EXPECT_EQ(v.origin[f - block_fields], 3);
        }
        // A refused value leaves the field and its origin as they were; a
        // negative value reads as a large one, as the reports read it.
        for (const char *beyond : { c.above, "-1", "4294967295" }) {
            if (f->show != SHOW_SIGNED && beyond[0] == '-')
                continue;
            int result = 0;
            std::string err = capture_stderr(
                [&] { result = stamp_set_assignment(&v, (std::string(c.key) + "=" + beyond).c_str(), 9); });
            EXPECT_EQ(result, STAMP_NOT_IN_RANGE) << beyond;
            EXPECT_EQ(err, "voredavodi-stamp: --set: " + std::string(c.key) + " takes " + c.what + ", not \"" + beyond +
                               "\"\n");
            EXPECT_EQ(v.origin[f - block_fields], 3);
            uint32_t word;
            memcpy(&word, reinterpret_cast<const unsigned char *>(&v.block) + f->offset, 4);
            EXPECT_EQ(word, static_cast<uint32_t>(strtoul(c.largest, nullptr, 0)));
        }
    }
}

// A raw report may hold any value a block can hold: it is taken as it is.
TEST(StampParseRaw, DatesBeyondWhatSetTakes)
{
    const std::string report = "rel_month\t13\nbuild_sec\t86400\nlast_changed_day\t-1\nrel_year\t10000\n";
    StampValues v;
    stamp_clear_values(&v, "r.txt");
    ASSERT_EQ(stamp_parse_raw(&v, report.data(), report.size()), STAMP_OK);
    EXPECT_EQ(v.block.rel_month, 13u);
    EXPECT_EQ(v.block.build_sec, 86400u);
    EXPECT_EQ(v.block.last_changed_day, 0xFFFFFFFFu);
    EXPECT_EQ(v.block.rel_year, 10000u);
}

// Messages quote a value whole up to STAMP_QUOTE_LIMIT characters; of a
// longer one as many, and "...".
TEST(StampQuote, LongValuesAreCut)
{
    const std::string exact(STAMP_QUOTE_LIMIT, 'v'), longer(STAMP_QUOTE_LIMIT + 1, 'v');
    EXPECT_EQ(stamp_quote_length(""), 0);
    EXPECT_STREQ(stamp_quote_tail(""), "");
    EXPECT_EQ(stamp_quote_length(exact.c_str()), STAMP_QUOTE_LIMIT);
    EXPECT_STREQ(stamp_quote_tail(exact.c_str()), "");
    EXPECT_EQ(stamp_quote_length(longer.c_str()), STAMP_QUOTE_LIMIT);
    EXPECT_STREQ(stamp_quote_tail(longer.c_str()), "...");

    StampValues v;
    stamp_clear_values(&v, "--set");
    const std::string huge(100000, 'v');
    std::string err = capture_stderr([&] { stamp_set_assignment(&v, ("build_user=" + huge).c_str(), 1); });
    EXPECT_EQ(err, "voredavodi-stamp: --set: build_user holds at most 15 characters, not 100000: \"" + exact +
                       "...\"\n");
}
