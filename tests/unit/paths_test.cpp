// The rules that cut a path into its folder and its name: the directory
// part of a pattern with its last component, the base name on each
// platform, and the program's name for the help texts.
#include <gtest/gtest.h>

#include <cstring>

#include "base/base.h"

namespace {

struct DirectoryPartCase {
    const char *pattern;
    size_t size; // 0: the pattern's length plus one, as the expansion passes
    const char *expected;
    const char *name; // the last component
};

const DirectoryPartCase directory_part_cases[] = {
    { "*.bin", 0, ".", "*.bin" },
    { "", 2, ".", "" },
    { "C:*.bin", 0, ".", "C:*.bin" },
    { "data/fw/*.bin", 0, "data/fw", "*.bin" },
    { "data\\fw\\*.bin", 0, "data\\fw", "*.bin" },
    { "C:\\fw\\*.exe", 0, "C:\\fw", "*.exe" },
    // Either separator counts; the part keeps the others as written.
    { "data/fw\\*.bin", 0, "data/fw", "*.bin" },
    { "data\\fw/*.bin", 0, "data\\fw", "*.bin" },
    { "a//*.bin", 0, "a/", "*.bin" },
    // A pattern at the root keeps its separator.
    { "/*.bin", 0, "/", "*.bin" },
    { "\\*.bin", 0, "\\", "*.bin" },
    { "//*.bin", 0, "/", "*.bin" },
    // A short buffer: only its first size - 1 characters are looked at.
    { "data/fw/*.bin", 6, "data", "fw/*.bin" },
    { "data/fw/*.bin", 5, ".", "data/fw/*.bin" },
    { "/fw/*.bin", 2, "/", "fw/*.bin" },
};

} // namespace

TEST(DirectoryPart, SeparatorsBufferSizeAndName)
{
    for (const DirectoryPartCase &c : directory_part_cases) {
        SCOPED_TRACE(c.pattern);
        size_t size = c.size ? c.size : strlen(c.pattern) + 1;
        // Bytes past the buffer's end must stay as they are.
        char dst[64];
        memset(dst, '#', sizeof dst);
        const char *name = nullptr;
        int len = directory_part(dst, size, c.pattern, &name);
        EXPECT_STREQ(dst, c.expected);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(len, static_cast<int>(strlen(c.expected)));
        for (size_t i = size; i < sizeof dst; i++)
            ASSERT_EQ(dst[i], '#') << "written past the buffer at " << i;
    }
}

namespace {

struct BaseNameCase {
    const char *path;
    const char *on_linux;
    const char *on_windows;
};

const BaseNameCase base_name_cases[] = {
    { "C:\\fw\\a.bin", "a.bin", "a.bin" },
    { "fw/a.bin", "a.bin", "a.bin" },
    { "a.bin", "a.bin", "a.bin" },
    { "", "", "" },
    { "fw/", "", "" },
    { "fw\\", "", "" },
    { ".\\a.bin", "a.bin", "a.bin" },
    // With both separators, Windows takes the later one; on Linux a slash
    // decides, and a backslash behind it is part of the name.
    { "data/fw\\a.bin", "fw\\a.bin", "a.bin" },
    { "dist/sub\\deep\\a.bin", "sub\\deep\\a.bin", "a.bin" },
    { "data\\fw/a.bin", "a.bin", "a.bin" },
    { "data/fw\\", "fw\\", "" },
};

} // namespace

TEST(BaseName, SeparatorRules)
{
    for (const BaseNameCase &c : base_name_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(base_name(c.path), PATH_BACKSLASH_SEPARATES ? c.on_windows : c.on_linux);
    }
}

TEST(ProgramName, BaseNameOrFallback)
{
    char tool[] = "dist/bin/voredavodi";
    char empty[] = "";
    char *with_path[] = { tool, nullptr };
    char *with_empty[] = { empty, nullptr };
    char *without[] = { nullptr };
    EXPECT_STREQ(program_name(1, with_path, "x"), "voredavodi");
    EXPECT_STREQ(program_name(1, with_empty, "x"), "x");
    EXPECT_STREQ(program_name(0, without, "x"), "x");
}
