// The driver's shared helpers: the base-name rule.
#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

struct BaseNameCase {
    const char *path;
    const char *expected;
};

const BaseNameCase base_name_cases[] = {
    { "C:\\fw\\a.bin", "a.bin" },
    { "fw/a.bin", "a.bin" },
    { "a.bin", "a.bin" },
    { "", "" },
    { "fw/", "" },
    { "fw\\", "" },
    // A slash anywhere decides, even with a backslash behind it.
    { "data/fw\\a.bin", "fw\\a.bin" },
    { ".\\a.bin", "a.bin" },
};

} // namespace

TEST(BaseName, SeparatorRules)
{
    for (const BaseNameCase &c : base_name_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(base_name(c.path), c.expected);
    }
}
