// The compact report: one line per block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "report/report.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"
#include "text/text.h"

namespace {

std::string compact(const VersionInfoBlock &b, const char *name, uint32_t size)
{
    return capture_stdout([&] { render_compact(&b, name, size); });
}

} // namespace

TEST(RenderCompact, ExampleLines)
{
    VersionInfoBlock b = sample_block();
    EXPECT_EQ(compact(b, "fwtool.exe", 102400),
              "fwtool.exe           100.0KB  R.2020.09.000128638     2020-09-14         128638 builder               \n");
    b.rel_base_rev = 128600;
    b.version_group = 1;
    ASSERT_TRUE(set_block_field(&b, "project_name", "fwupdate"));
    EXPECT_EQ(compact(b, "upd.exe", 51200),
              "upd.exe               50.0KB  R.2020.09.000128638     2020-09-14 128600--128638 builder     Group #1  (fwupdate)\n");
}

// Each row changes some fields of the sample block and names the piece of
// the line that must show it.
struct CompactCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> fields;
    const char *file;
    uint32_t size;
    const char *expected;
};

static const CompactCase compact_cases[] = {
    // Which date: the last change for a modified tree, else the build.
    { "modified tree shows its last change", { { "local_modifications", "1" } }, "fwtool.exe", 0,
      "fwtool.exe             0.0KB  R.2020.09.000128638M    2020-09-10         128638 builder               \n" },
    { "date clamped", { { "build_year", "12345" }, { "build_month", "13" }, { "build_day", "32" } }, "fwtool.exe", 0,
      "fwtool.exe             0.0KB  R.2020.09.000128638     9999-00-00         128638 builder               \n" },
    { "date of zeros", { { "build_year", "0" }, { "build_month", "0" }, { "build_day", "0" } }, "fwtool.exe", 0,
      "fwtool.exe             0.0KB  R.2020.09.000128638     0000-00-00         128638 builder               \n" },
    // Sizes on a rounding tie, and a long name that shifts the line.
    { "size on a tie", {}, "fwtool.exe", 256,
      "fwtool.exe             0.2KB  R.2020.09.000128638     2020-09-14         128638 builder               \n" },
    { "long name", {}, "a_very_long_file_name.exe", 4294967295u,
      "a_very_long_file_name.exe 4194304.0KB  R.2020.09.000128638     2020-09-14         128638 builder                (fwtool)\n" },
    // Revision range wider than its column.
    { "wide range", { { "rel_base_rev", "4294967295" }, { "last_changed_rev", "4294967294" } }, "fwtool", 0,
      "fwtool                 0.0KB  R.2020.09.000128638     2020-09-14 4294967295--4294967294 builder               \n" },
    // Group column.
    { "version 3, group 0", { { "info_vers", "3" }, { "version_group", "0" } }, "fwtool", 0,
      "fwtool                 0.0KB  R.2020.09.000128638     2020-09-14         128638 builder               \n" },
    { "version 2 ignores its group", { { "info_vers", "2" }, { "version_group", "5" } }, "fwtool", 0,
      "fwtool                 0.0KB  R.2020.09.000128638     2020-09-14         128638 builder               \n" },
    { "group 123", { { "version_group", "123" } }, "fwtool", 0,
      "fwtool                 0.0KB  R.2020.09.000128638     2020-09-14         128638 builder     Group #123\n" },
    { "empty texts", { { "build_user", "" }, { "project_name", "" }, { "revision", "" } }, "x", 0,
      "x                      0.0KB  R.2020.09.000000000     2020-09-14         128638                       \n" },
    // Project remark: none when the file is named after the project.
    { "name.bin", {}, "fwtool.bin", 0,
      "fwtool.bin             0.0KB  R.2020.09.000128638     2020-09-14         128638 builder               \n" },
    { "longer name", {}, "fwtool64.exe", 0,
      "fwtool64.exe           0.0KB  R.2020.09.000128638     2020-09-14         128638 builder                (fwtool)\n" },
    { "other case", {}, "FWTOOL.EXE", 0,
      "FWTOOL.EXE             0.0KB  R.2020.09.000128638     2020-09-14         128638 builder                (fwtool)\n" },
    { "prefix of the project", {}, "fw", 0,
      "fw                     0.0KB  R.2020.09.000128638     2020-09-14         128638 builder                (fwtool)\n" },
    { "version 1 never remarks", { { "info_vers", "1" } }, "other.exe", 0,
      "other.exe              0.0KB  R.2020.09.000128638     2020-09-14         128638 builder               \n" },
    // Control bytes in a name show as "?", in a column as wide as for any
    // name of as many bytes; UTF-8 letters stay as they are.
    { "control bytes in the name", {}, "a\x1b[2J\t.bin", 0,
      "a?[2J?.bin             0.0KB  R.2020.09.000128638     2020-09-14         128638 builder                (fwtool)\n" },
    { "DEL and UTF-8 in the name", {}, "fwtool\x7f\xc3\xbc", 0,
      "fwtool?\xc3\xbc              0.0KB  R.2020.09.000128638     2020-09-14         128638 builder                (fwtool)\n" },
};

TEST(RenderCompact, Cases)
{
    for (const CompactCase &c : compact_cases) {
        SCOPED_TRACE(c.name);
        VersionInfoBlock b = sample_block();
        for (const auto &f : c.fields)
            ASSERT_TRUE(set_block_field(&b, f.first, f.second)) << f.first;
        EXPECT_EQ(compact(b, c.file, c.size), c.expected);
    }
}

namespace {

// The compact line as printf prints its pieces: the reference that the
// direct formatting must match byte for byte.
std::string reference_compact(const VersionInfoBlock *b, const char *name, uint32_t file_size)
{
    std::string line;
    char piece[256], text[64];
    auto add = [&](int n) { line.append(piece, static_cast<size_t>(n)); };
    add(snprintf(piece, sizeof piece, "%-18s %7.1fKB  ", name, (double)file_size * 0.0009765625));
    add(snprintf(piece, sizeof piece, "%-23s ", format_sw_version(text, sizeof text, b)));
    uint32_t year = b->local_modifications ? b->last_changed_year : b->build_year;
    uint32_t month = b->local_modifications ? b->last_changed_month : b->build_month;
    uint32_t day = b->local_modifications ? b->last_changed_day : b->build_day;
    year = year > 9999 ? 9999 : year;
    month = month > 12 ? 0 : month;
    day = day > 31 ? 0 : day;
    add(snprintf(piece, sizeof piece, "%04i-%02i-%02i ", (int)year, (int)month, (int)day));
    if (b->rel_base_rev == b->last_changed_rev) {
        add(snprintf(piece, sizeof piece, "%14u", b->last_changed_rev));
    } else {
        snprintf(text, sizeof text, "%u--%u", b->rel_base_rev, b->last_changed_rev);
        add(snprintf(piece, sizeof piece, "%14s", text));
    }
    add(snprintf(piece, sizeof piece, " %-11s", b->build_user));
    if (b->info_vers >= 3 && b->version_group != 0)
        add(snprintf(piece, sizeof piece, " Group #%-2u", b->version_group));
    else
        add(snprintf(piece, sizeof piece, "%11s", ""));
    size_t plen = strlen(b->project_name);
    bool named = strncmp(name, b->project_name, plen) == 0 && (name[plen] == 0 || name[plen] == '.');
    if (b->info_vers >= 2 && b->project_name[0] && !named)
        add(snprintf(piece, sizeof piece, " (%s)", b->project_name));
    return line + "\n";
}

} // namespace

// Random blocks, names and sizes, drawn near the edges that matter (sizes on
// rounding ties, widths just filled or overflowed): every line equals the
// one that printf gives.
TEST(RenderCompact, SameAsPrintfForRandomBlocks)
{
    std::mt19937 rng(1605907987);
    const uint32_t edges[] = { 0, 1, 9, 10, 99, 100, 9999, 10000, 12, 13, 31, 32, 128638, 0x7FFFFFFF, 0xFFFFFFFF };
    auto number = [&] {
        return rng() % 2 ? edges[rng() % (sizeof edges / sizeof edges[0])] : static_cast<uint32_t>(rng());
    };
    auto text = [&](size_t max) {
        std::string t(rng() % (max + 1), 'a');
        for (char &c : t)
            c = "ab .-_xyz0123456789"[rng() % 19];
        return t;
    };
    // All lines are printed under one capture and compared line by line.
    struct Line {
        VersionInfoBlock b;
        std::string name;
        uint32_t size;
    };
    std::vector<Line> lines;
    for (int round = 0; round < 20000; round++) {
        VersionInfoBlock b = sample_block();
        b.info_vers = 1 + rng() % 4;
        b.local_modifications = rng() % 2;
        b.last_changed_year = number();
        b.last_changed_month = number();
        b.last_changed_day = number();
        b.build_year = number();
        b.build_month = number();
        b.build_day = number();
        b.last_changed_rev = number();
        b.rel_base_rev = rng() % 2 ? b.last_changed_rev : number();
        b.version_group = rng() % 2 ? rng() % 200 : number();
        set_block_field(&b, "build_user", text(15));
        std::string project = text(31);
        set_block_field(&b, "project_name", project);
        std::string name = rng() % 3 ? text(30) : project + (rng() % 2 ? ".exe" : "");
        // Sizes: anything, and every kind of remainder of a tenth of a KiB.
        uint32_t size = rng() % 2 ? number() : static_cast<uint32_t>(rng() % 100000) * 512 + rng() % 3;
        lines.push_back({ b, name, size });
    }
    std::string printed = capture_stdout([&] {
        for (const Line &l : lines)
            render_compact(&l.b, l.name.c_str(), l.size);
    });
    size_t at = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string want = reference_compact(&lines[i].b, lines[i].name.c_str(), lines[i].size);
        ASSERT_EQ(printed.substr(at, want.size()), want) << "line " << i;
        at += want.size();
    }
    EXPECT_EQ(at, printed.size());
}
