// The raw report and the space rewriting of its texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"

namespace {

// Runs render_raw on the block and returns everything it printed to standard output, so each test
// compares the report as plain text.
std::string raw(const VersionInfoBlock &b, const char *name = "fwtool.exe", uint32_t size = 102400)
{
    return capture_stdout([&] { render_raw(&b, name, size); });
}

} // namespace

// One case of replace_char: capacity counts the terminator, so at most capacity - 1 characters
// come out, and 200 x's with capacity 128 give 127.
struct ReplaceCase {
    const char *name;
    std::string src;
    const char *replacement;
    size_t capacity;
    std::string expected;
};

// The cut cases fill the limit exactly: 126 x's leave room for one more character, so the space's
// "%20" shrinks to "%"; 125 x's leave two, giving "%2". Capacity 1 leaves room only for the
// terminator.
static const ReplaceCase replace_cases[] = {
    { "spaces", "my file.bin", "%20", 128, "my%20file.bin" },
    { "empty source", "", "%20", 128, "" },
    { "empty replacement removes", "a b c", "", 128, "abc" },
    { "longer than the limit", std::string(200, 'x'), "_", 128, std::string(127, 'x') },
    // The limit may cut the last replacement in the middle.
    { "cut after one character", std::string(126, 'x') + " tail", "%20", 128, std::string(126, 'x') + "%" },
    { "cut after two characters", std::string(125, 'x') + " tail", "%20", 128, std::string(125, 'x') + "%2" },
    { "capacity 1", "abc", "_", 1, "" },
};

TEST(ReplaceChar, Cases)
{
    for (const ReplaceCase &c : replace_cases) {
        SCOPED_TRACE(c.name);
        // One byte beyond the capacity, prefilled with '#', shows whether anything was written
        // past the limit.
        std::vector<char> dst(c.capacity + 1, '#');
        EXPECT_EQ(replace_char(dst.data(), c.capacity, c.src.c_str(), ' ', c.replacement), dst.data());
        EXPECT_EQ(std::string(dst.data()), c.expected);
        EXPECT_EQ(dst[c.capacity], '#') << "nothing written past the capacity";
    }
}

TEST(RenderRaw, EveryLineOfAVersion4Block)
{
    // The signed and hexadecimal fields get values whose printed forms differ from their input:
    // -2147483637 is 0x8000000b and 33120 is 0x8160 as unsigned 32-bit numbers, and -1 reads
    // 4294967295 in unsigned last_changed_rev but -1 in signed last_changed_day.
    VersionInfoBlock b = sample_block();
    ASSERT_TRUE(set_block_field(&b, "build_env", "gcc 12\tlinux"));
    ASSERT_TRUE(set_block_field(&b, "qln_abi_ver", "-2147483637"));
    ASSERT_TRUE(set_block_field(&b, "tvx_driver_ver", "33120"));
    ASSERT_TRUE(set_block_field(&b, "last_changed_rev", "-1"));
    ASSERT_TRUE(set_block_field(&b, "last_changed_day", "-1"));
    ASSERT_TRUE(set_block_field(&b, "build_user", ""));
    // After sanitizing and rendering, both the tab and the space in "gcc 12\tlinux" come out as
    // "_", while the space in the file name becomes "%20".
    sanitize_block_texts(&b);
    EXPECT_EQ(raw(b, "my file.bin", 4294967295u),
              "filename\tmy%20file.bin\n"
              "filesize\t4294967295\n"
              "info_endian\tLE\n"
              "info_vers\t4\n"
              "revision\t128638\n"
              "last_changed_rev\t4294967295\n"
              "last_changed_year\t2020\n"
              "last_changed_month\t9\n"
              "last_changed_day\t-1\n"
              "local_modifications\t0\n"
              "local_split\t0\n"
              "local_mixed_rev\t0\n"
              "repo_url\trepo/tags/fw\n"
              "repo_root\trepo\n"
              "build_user\t\n"
              "build_host\thost1\n"
              "build_env\tgcc_12_linux\n"
              "build_year\t2020\n"
              "build_month\t9\n"
              "build_day\t14\n"
              "rel_type\tR\n"
              "rel_base_rev\t128638\n"
              "rel_year\t2020\n"
              "rel_month\t9\n"
              "rel_servicepack\t0\n"
              "api_last_changed\t0\n"
              "tvx_driver_ver\t0x8160\n"
              "qln_abi_ver\t0x8000000b\n"
              "debug_compilation\t0\n"
              "build_sec\t45296\n"
              "project_name\tfwtool\n"
              "version_group\t0\n"
              "rel_candidate\t0\n");
}

TEST(RenderRaw, LineCountByFormatVersion)
{
    // Indexed by format version, with index 0 unused: version 2 adds build_sec and project_name to
    // version 1's 29 lines, and versions 3 and 4 add version_group and rel_candidate.
    const size_t expected[] = { 0, 29, 31, 32, 33 };
    for (uint32_t v = 1; v <= 4; v++) {
        SCOPED_TRACE(v);
        VersionInfoBlock b = sample_block();
        b.info_vers = v;
        std::vector<std::string> lines = lines_of(raw(b));
        EXPECT_EQ(lines.size(), expected[v]);
        // The key of the last line, the text before its tab, is the last field that the version
        // carries.
        EXPECT_EQ(lines.back().substr(0, lines.back().find('\t')),
                  v == 1 ? "debug_compilation" : v == 2 ? "project_name" : v == 3 ? "version_group" : "rel_candidate");
    }
}

struct RawFieldCase {
    const char *name;
    const char *key, *value;
    const char *line; // the whole line, without its newline
};

// rel_type shows a character from 32 to 127 as itself; other values appear as \x and hexadecimal
// with no padding beyond two digits, so 338 gives \x152.
static const RawFieldCase raw_field_cases[] = {
    // rel_type: a character from 32 to 127, else \x and hexadecimal.
    { "release letter", "rel_type", "82", "rel_type\tR" },
    { "space", "rel_type", "32", "rel_type\t " },
    { "DEL", "rel_type", "127", "rel_type\t\x7f" },
    { "zero", "rel_type", "0", "rel_type\t\\x00" },
    { "high byte", "rel_type", "200", "rel_type\t\\xc8" },
    { "minus one", "rel_type", "-1", "rel_type\t\\xffffffff" },
    { "wide", "rel_type", "338", "rel_type\t\\x152" },
    // -1 in fields shown signed, unsigned and in hexadecimal.
    { "signed", "rel_base_rev", "-1", "rel_base_rev\t-1" },
    { "unsigned year", "build_year", "-1", "build_year\t4294967295" },
    { "unsigned api", "api_last_changed", "-1", "api_last_changed\t4294967295" },
    { "hexadecimal", "tvx_driver_ver", "-1", "tvx_driver_ver\t0xffffffff" },
    // Spaces in texts: "%20" in locations, "_" elsewhere.
    { "url", "repo_root", "http://h/my repo", "repo_root\thttp://h/my%20repo" },
    { "project", "project_name", "my tool", "project_name\tmy_tool" },
    { "revision", "revision", "12 34", "revision\t12_34" },
};

TEST(RenderRaw, FieldValues)
{
    for (const RawFieldCase &c : raw_field_cases) {
        SCOPED_TRACE(c.name);
        VersionInfoBlock b = sample_block();
        ASSERT_TRUE(set_block_field(&b, c.key, c.value));
        std::vector<std::string> lines = lines_of(raw(b));
        bool found = false;
        // The field's line may stand anywhere in the report, so every line is checked.
        for (const std::string &line : lines)
            found = found || line == c.line;
        EXPECT_TRUE(found) << c.line;
    }
}

TEST(RenderRaw, LongTextsAreCutAtTheLimit)
{
    VersionInfoBlock b = sample_block();
    // Each space in the URL grows to "%20", two more characters apiece, so 127 input characters
    // become 131 and the report keeps only the first 127.
    std::string url(127, 'u');
    url[10] = url[100] = ' ';
    ASSERT_TRUE(set_block_field(&b, "repo_url", url));
    std::string env(127, 'e');
    env[5] = ' ';
    ASSERT_TRUE(set_block_field(&b, "build_env", env));
    sanitize_block_texts(&b);
    std::string out = raw(b);
    // The pieces skip the two spaces at positions 10 and 100: the 89 characters from 11 to 99 lie
    // between them.
    std::string want_url = url.substr(0, 10) + "%20" + url.substr(11, 89) + "%20" + url.substr(101);
    want_url.resize(127);
    EXPECT_NE(out.find("\nrepo_url\t" + want_url + "\n"), std::string::npos);
    // "_" keeps the length, so the longest build_env is never cut.
    env[5] = '_';
    // substr(0, 127) is the whole of env, so the line shows build_env uncut.
    EXPECT_NE(out.find("\nbuild_env\t" + env.substr(0, 127) + "\n"), std::string::npos);
}

// A file named by its path: the filename value holds the whole path,
// however long, each byte escaped as a name's byte is, also where a piece
// of the escaping ends; the name alone is cut at 127 characters as before.
TEST(RenderRaw, PathIsNeverCut)
{
    VersionInfoBlock b = sample_block();
    std::string path, escaped;
    // Position 0 and every seventh byte are spaces, escaped as "%20"; every other eleventh byte is
    // \x01, escaped as "%01"; the rest are letters.
    for (int i = 0; i < 300; i++) {
        const char c = i % 7 == 0 ? ' ' : i % 11 == 0 ? '\x01' : static_cast<char>('a' + i % 26);
        path += c;
        escaped += c == ' ' ? "%20" : c == '\x01' ? "%01" : std::string(1, c);
    }
    const std::string whole = capture_stdout([&] { render_raw_path(&b, path.c_str(), 5); });
    EXPECT_EQ(whole.substr(0, whole.find("\nfilesize")), "filename\t" + escaped);
    // render_raw keeps only 127 characters of the escaped name, which can end inside a "%20" or
    // "%01" piece.
    const std::string cut = capture_stdout([&] { render_raw(&b, path.c_str(), 5); });
    EXPECT_EQ(cut.substr(0, cut.find("\nfilesize")), "filename\t" + escaped.substr(0, 127));
    // Everything after the filename line is the same.
    EXPECT_EQ(whole.substr(whole.find("\nfilesize")), cut.substr(cut.find("\nfilesize")));
}
