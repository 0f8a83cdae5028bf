// What both platform layers share: the trimming of the system's texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/platform_detail.h"

namespace {

struct TrimCase {
    const char *name;
    const char *in;
    const char *out;
};

const TrimCase trim_cases[] = {
    { "CR LF goes", "Access is denied.\r\n", "Access is denied." },
    { "a lone line feed goes", "No such file\n", "No such file" },
    { "nothing to cut", "Done.", "Done." },
    { "a trailing space stays", "Text \r\n", "Text " },
    { "DEL stays", "Text\x7f", "Text\x7f" },
    // Edge cases: every byte below the space counts, and so does every byte
    // of 128 and above, since the test is signed.
    { "tabs and other controls go", "Text\t\x01\x1f", "Text" },
    { "high bytes at the end go", "Caf\xc3\xa9", "Caf" },
    { "high bytes inside stay", "Caf\xc3\xa9 ok\r\n", "Caf\xc3\xa9 ok" },
    { "a space stops the cut before high bytes", "Text \xff", "Text " },
    { "only line ends", "\r\n", "" },
    { "empty", "", "" },
};

} // namespace

TEST(TrimErrorText, CutsTrailingBytesBelowTheSpace)
{
    for (const TrimCase &c : trim_cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        snprintf(text, sizeof text, "%s", c.in);
        EXPECT_EQ(platform_trim_error_text(text), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(text, c.out);
    }
}
