// The nice report: labelled lines, some only where they apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"

namespace {

std::string nice(const VersionInfoBlock &b, const char *name = "fwtool.exe", uint32_t size = 102400)
{
    return capture_stdout([&] { render_nice(&b, name, size); });
}

const char *const example =
    "File:       fwtool.exe (100.00 KB)\n"
    "Project:    fwtool\n"
    "Sw.Version: R.2020.09.000128638     (Release Sep 2020)\n"
    "Revision:   128638\n"
    "Build:      128638\n"
    "LastChange: 128638 (2020-09-10)\n"
    "Remote API: n/a\n"
    "Travix Drv: 0x0012\n"
    "Quelon API: 0x0300\n"
    "Compile:    repo/tags/fw by builder (2020-09-14 12:34:56)\n"
    "CompileEnv: env 1.0 on host1 \n";

} // namespace

TEST(RenderNice, Example)
{
    EXPECT_EQ(nice(sample_block()), example);
}

// Each row changes some fields of the sample block and names whole lines
// that must appear and line starts that must not.
struct NiceCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> fields;
    std::vector<const char *> present; // whole lines that must appear
    std::vector<const char *> absent;  // line starts that must not appear
};

static const NiceCase nice_cases[] = {
    // Format version 1: no project, no group, no time of day.
    { "version 1", { { "info_vers", "1" }, { "version_group", "0" } },
      { "Remote API: n/a\n", "Compile:    repo/tags/fw by builder (2020-09-14)\n" },
      { "Project:", "Group:" } },
    { "version 2 with a project", { { "info_vers", "2" } }, { "Project:    fwtool\n" }, { "Group:" } },
    { "version 2 without one", { { "info_vers", "2" }, { "project_name", "" } }, {}, { "Project:" } },
    // Groups: a name only for group 1; no interface lines outside group 0.
    { "group 1", { { "version_group", "1" } }, { "Group:      #1 RERUDEZAR\n" },
      { "Remote API:", "Travix Drv:", "Quelon API:" } },
    { "group 7", { { "version_group", "7" } }, { "Group:      #7\n" }, { "Remote API:" } },
    { "group 0", {}, { "Remote API: n/a\n" }, { "Group:" } },
    // The version line.
    { "debug build", { { "debug_compilation", "1" } },
      { "Sw.Version: R.2020.09.000128638D    (DEBUG Release Sep 2020)\n" }, {} },
    { "no descriptor", { { "rel_type", "X" } }, { "Sw.Version: X.2020.09.000128638     ()\n" }, {} },
    // Build range and last change.
    { "build range", { { "rel_base_rev", "128600" } }, { "Build:      128600--128638\n" }, {} },
    { "release year out of range", { { "rel_year", "10000" } }, { "LastChange: 128638\n" }, {} },
    { "release month out of range", { { "rel_month", "13" } }, { "LastChange: 128638\n" }, {} },
    { "last change of zeros",
      { { "last_changed_year", "0" }, { "last_changed_month", "0" }, { "last_changed_day", "0" } },
      { "LastChange: 128638 (0000-00-00)\n" }, {} },
    { "last change not clamped", { { "last_changed_month", "-1" } }, { "LastChange: 128638 (2020--1-10)\n" }, {} },
    // Interface versions.
    { "interfaces", { { "api_last_changed", "4294967295" }, { "tvx_driver_ver", "0x12345" }, { "qln_abi_ver", "0" } },
      { "Remote API: 4294967295\n", "Travix Drv: 0x12345\n", "Quelon API: n/a\n" }, {} },
    // Date and time of the build.
    { "build month 13", { { "build_month", "13" } }, { "Compile:    repo/tags/fw by builder\n" }, {} },
    { "build_sec 0", { { "build_sec", "0" } }, { "Compile:    repo/tags/fw by builder (2020-09-14 00:00:00)\n" }, {} },
    { "hours wrap", { { "build_sec", "90061" } }, { "Compile:    repo/tags/fw by builder (2020-09-14 01:01:01)\n" }, {} },
    { "largest build_sec", { { "build_sec", "4294967295" } },
      { "Compile:    repo/tags/fw by builder (2020-09-14 06:28:15)\n" }, {} },
    { "day not clamped", { { "build_day", "-1" } }, { "Compile:    repo/tags/fw by builder (2020-09--1 12:34:56)\n" }, {} },
    // Missing texts.
    { "empty texts",
      { { "revision", "" }, { "repo_url", "" }, { "build_user", "" }, { "build_env", "" }, { "build_host", "" } },
      { "Revision:   n/a\n", "Compile:    ? by ? (2020-09-14 12:34:56)\n", "CompileEnv: n/a on ? \n" }, {} },
};

TEST(RenderNice, Cases)
{
    for (const NiceCase &c : nice_cases) {
        SCOPED_TRACE(c.name);
        VersionInfoBlock b = sample_block();
        for (const auto &f : c.fields)
            ASSERT_TRUE(set_block_field(&b, f.first, f.second)) << f.first;
        std::string out = nice(b);
        for (const char *line : c.present)
            EXPECT_NE(out.find(std::string("\n") + line), std::string::npos) << line << "in\n" << out;
        for (const char *start : c.absent)
            EXPECT_EQ(out.find(std::string("\n") + start), std::string::npos) << start << "in\n" << out;
    }
}

TEST(RenderNice, FileSizes)
{
    // 128 bytes fall on a rounding tie of "%.2f".
    EXPECT_EQ(nice(sample_block(), "a", 128).substr(0, 23), "File:       a (0.12 KB)");
    EXPECT_EQ(nice(sample_block(), "a", 4294967295u).substr(0, 30), "File:       a (4194304.00 KB)\n");
}
