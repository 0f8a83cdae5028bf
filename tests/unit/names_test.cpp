// The safe forms of a file name: escape_name for the raw report, show_name
// and needs_showing for everything else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "report/report.h"

namespace {

// The raw report's form of one byte, written out by hand.
std::string reference_escape(unsigned char c)
{
    if (c == ' ' || c < 32 || c == 127) {
        char escape[4];
        snprintf(escape, sizeof escape, "%%%02X", c);
        return escape;
    }
    return std::string(1, static_cast<char>(c));
}

} // namespace

// Every byte but NUL, alone and between two letters.
TEST(EscapeName, EveryByte)
{
    for (int c = 1; c < 256; c++) {
        SCOPED_TRACE(c);
        const char name[] = { 'a', static_cast<char>(c), 'b', 0 };
        char out[16];
        EXPECT_EQ(escape_name(out, sizeof out, name), out);
        std::string want = "a";
        want += reference_escape(static_cast<unsigned char>(c));
        want += "b";
        EXPECT_EQ(std::string(out), want);
    }
}

struct EscapeCase {
    const char *name;
    const char *src;
    size_t capacity;
    const char *expected;
};

const EscapeCase escape_cases[] = {
    { "a plain name", "fw.bin", 128, "fw.bin" },
    { "a blank", "my file.bin", 128, "my%20file.bin" },
    { "a line end and a TAB", "line\nend\t.bin", 128, "line%0Aend%09.bin" },
    { "an escape sequence", "\x1b[2J.bin", 128, "%1B[2J.bin" },
    { "a percent sign stays", "100%41.bin", 128, "100%41.bin" },
    { "UTF-8 stays", "\xc3\xbc.bin", 128, "\xc3\xbc.bin" },
    { "the empty name", "", 128, "" },
    // The limit cuts the last escape where it falls, as with replace_char.
    { "cut after the percent sign", "ab\n", 4, "ab%" },
    { "cut after the first digit", "ab\n", 5, "ab%0" },
    { "cut before an escape", "abc\n", 4, "abc" },
    { "room for the terminator only", "abc", 1, "" },
};

TEST(EscapeName, Cases)
{
    for (const EscapeCase &c : escape_cases) {
        SCOPED_TRACE(c.name);
        char out[128];
        memset(out, '#', sizeof out);
        escape_name(out, c.capacity, c.src);
        EXPECT_STREQ(out, c.expected);
        for (size_t i = c.capacity; i < sizeof out; i++)
            ASSERT_EQ(out[i], '#') << "written past the buffer at " << i;
    }
}

// Every byte but NUL: "?" for those below 32 and 127, the byte itself for
// the others; needs_showing says which.
TEST(ShowName, EveryByte)
{
    for (int c = 1; c < 256; c++) {
        SCOPED_TRACE(c);
        const bool control = c < 32 || c == 127;
        const char name[] = { 'a', static_cast<char>(c), 0 };
        char out[8];
        EXPECT_EQ(show_name(out, sizeof out, name), out);
        const char want[] = { 'a', control ? '?' : static_cast<char>(c), 0 };
        EXPECT_STREQ(out, want);
        EXPECT_EQ(needs_showing(name), control);
        EXPECT_EQ(shown_char(static_cast<char>(c)), control ? '?' : static_cast<char>(c));
    }
    EXPECT_FALSE(needs_showing(""));
}

TEST(ShowName, CutToTheBuffer)
{
    char out[4];
    EXPECT_STREQ(show_name(out, sizeof out, "a\nbcd"), "a?b");
    EXPECT_STREQ(show_name(out, 1, "abc"), "");
}
