// The compact report: one line per block.
#include <gtest/gtest.h>

#include <string>

#include "report/report.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"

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
