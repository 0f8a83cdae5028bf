// The comparison of collected blocks, the summary and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base_detail.h"
#include "cli/cli_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"

namespace {

// An InfoList built from blocks, freed at the end of the test.
struct Collected {
    InfoList list = {};
    ~Collected() { info_list_release(&list); }
    void add(const VersionInfoBlock &b) { ASSERT_EQ(info_list_append(&list, &b), 0); }
};

VersionInfoBlock in_group(uint32_t group, const char *revision = "128638")
{
    VersionInfoBlock b = sample_block();
    b.version_group = group;
    set_block_field(&b, "revision", revision);
    return b;
}

struct Comparison {
    int status;
    std::string summary;
};

Comparison compare(Collected *c, int inputs, int outcome, bool quiet = false, bool ignore = false)
{
    RunSettings settings;
    settings.quiet = quiet;
    settings.ignore_special = ignore;
    Comparison r;
    r.summary = capture_stderr([&] { r.status = compare_versions(&settings, inputs, &c->list, outcome); });
    return r;
}

} // namespace

TEST(CompareVersions, OneGroup)
{
    Collected same;
    same.add(in_group(0));
    same.add(in_group(0));
    Comparison r = compare(&same, 2, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.summary, "\nAll fine! All files are of the same software version\n");

    Collected differ;
    differ.add(in_group(0));
    differ.add(in_group(0, "128639"));
    r = compare(&differ, 2, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.summary, "\nSome files are not of the same software version.\n");
    for (InfoNode *n = differ.list.head; n; n = n->next)
        EXPECT_EQ(n->processed, 1);
}

TEST(CompareVersions, NoSummaryForOneInputOrQuiet)
{
    Collected differ;
    differ.add(in_group(0));
    differ.add(in_group(0, "1"));
    Comparison one = compare(&differ, 1, 0);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.summary, "");
    Comparison quiet = compare(&differ, 2, 0, true);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.summary, "");
}

TEST(CompareVersions, GroupLinesInOrderOfFirstBlocks)
{
    Collected c;
    c.add(in_group(1, "4000"));
    c.add(in_group(0));
    c.add(in_group(7));
    c.add(in_group(1, "4000"));
    c.add(in_group(0, "9"));
    Comparison r = compare(&c, 5, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.summary, "\n"
                         "All files of Group #1 (RERUDEZAR) have the same software version\n"
                         "Some files of Group #0 (VANTREX) are not of the same software version\n"
                         "All files of Group #7 (?)         have the same software version\n");
}

// Every outcome bit adds its line in a fixed order; the last set decides.
struct OutcomeCase {
    int outcome;
    int status;
    const char *lines;
};

static const OutcomeCase outcome_cases[] = {
    { OUTCOME_NO_INFO, 2, "Some files contain no version info\n" },
    { OUTCOME_UNSUPPORTED_INFO | OUTCOME_NO_INFO, 3,
      "Some files contain no version info\nSome files contain no supported version info\n" },
    { OUTCOME_ACCESS_FAILED | OUTCOME_NO_INFO, 4, "Some files contain no version info\nSome files can't be accessed\n" },
    { OUTCOME_ACCESS_FAILED | OUTCOME_NOT_COLLECTED, 6,
      "Some files can't be accessed\nFailed to compare the version of some files\n" },
    { OUTCOME_NOT_SEARCHED | OUTCOME_NO_INFO, 6,
      "Some files contain no version info\nFailed to compare the version of some files\n" },
    // A block not collected and a file not searched share one line.
    { OUTCOME_NOT_SEARCHED | OUTCOME_NOT_COLLECTED, 6, "Failed to compare the version of some files\n" },
    { 15, 6,
      "Some files contain no version info\nSome files contain no supported version info\n"
      "Some files can't be accessed\nFailed to compare the version of some files\n" },
};

TEST(CompareVersions, OutcomeBitsOutrankTheComparison)
{
    for (const OutcomeCase &c : outcome_cases) {
        SCOPED_TRACE(c.outcome);
        Collected differ;
        differ.add(in_group(0));
        differ.add(in_group(0, "1"));
        Comparison r = compare(&differ, 3, c.outcome);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.summary, std::string("\nSome files are not of the same software version.\n") + c.lines);
    }
}

TEST(CompareVersions, EveryInputIgnored)
{
    Collected none;
    Comparison two = compare(&none, 2, 0, false, true);
    EXPECT_EQ(two.status, -5);
    EXPECT_EQ(two.summary, "\nIgnored all files matching the input pattern! Are you sure about used option \"-i\" ?\n");
    Comparison one = compare(&none, 1, 0, false, true);
    EXPECT_EQ(one.status, -5);
    EXPECT_EQ(one.summary, "");
    // Without -i an empty list is simply nothing to compare.
    EXPECT_EQ(compare(&none, 2, 0).status, 0);
}

// Many groups, three ways: the index by hash, the sort that stands in when
// numbers chosen against the hash make its probes too long, and the
// storage-free walk that stands in when memory for either cannot be had.
// Each list gives the same summary whichever allocation fails, and its
// memory is freed either way. The group numbers of the second list differ
// in every byte and stand in no order; those of the third fall into one
// slot of every index of up to 2^15 slots.
TEST(CompareVersions, ManyGroupsEveryWay)
{
    Collected few_numbers, wide_numbers, crafted_numbers;
    uint32_t wide = 1;
    for (int i = 0; i < 3000; i++) {
        const char *revision = i % 997 == 0 ? "1" : "128638";
        few_numbers.add(in_group(static_cast<uint32_t>(i * 7919 % 1000), revision));
        // A fixed sequence of numbers that repeats after 1000.
        wide = i % 1000 == 0 ? 1 : wide * 2654435761u + 0x01010101u;
        wide_numbers.add(in_group(wide, revision));
        // The hash is h = g * 0x9E3779B1 folded as h ^ (h >> 15); the
        // numbers are those whose folded hash is (i % 1000) << 15.
        const uint32_t folded = static_cast<uint32_t>(i % 1000) << 15;
        const uint32_t h = folded ^ (folded >> 15) ^ (folded >> 30);
        crafted_numbers.add(in_group(h * 0x0E8B2F51u, revision)); // the inverse of 0x9E3779B1
    }
    for (Collected *c : { &few_numbers, &wide_numbers, &crafted_numbers }) {
        const long live = tool_alloc_live();
        tool_alloc_fail_at(0);
        Comparison clean = compare(c, 2, 0);
        const long allocations = tool_alloc_fail_at(0);
        EXPECT_EQ(clean.status, 1);
        // 1000 group lines after the blank line.
        EXPECT_EQ(std::count(clean.summary.begin(), clean.summary.end(), '\n'), 1001);
        EXPECT_EQ(tool_alloc_live(), live);
        for (long n = 1; n <= allocations; n++) {
            SCOPED_TRACE(n);
            tool_alloc_fail_at(n);
            Comparison failed = compare(c, 2, 0);
            tool_alloc_fail_at(0);
            EXPECT_EQ(failed.summary, clean.summary);
            EXPECT_EQ(failed.status, clean.status);
            EXPECT_EQ(tool_alloc_live(), live);
        }
    }
}

// Group numbers that differ only in one byte each, the highest and the
// lowest among them, keep the order of their first blocks.
TEST(CompareVersions, GroupNumbersOfEveryByte)
{
    Collected c;
    const uint32_t numbers[] = { 0xFF000000u, 7, 0x00010000u, 0xFFFFFFFFu, 0x00000100u, 0 };
    for (uint32_t g : numbers)
        c.add(in_group(g));
    c.add(in_group(0x00010000u, "2"));
    c.add(in_group(0xFFFFFFFFu));
    Comparison r = compare(&c, 8, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.summary, "\n"
                         "All files of Group #4278190080 (?)         have the same software version\n"
                         "All files of Group #7 (?)         have the same software version\n"
                         "Some files of Group #65536 (?) are not of the same software version\n"
                         "All files of Group #4294967295 (?)         have the same software version\n"
                         "All files of Group #256 (?)         have the same software version\n"
                         "All files of Group #0 (VANTREX)   have the same software version\n");
}

TEST(InfoListAppend, OutOfMemoryLeavesTheListUnchanged)
{
    Collected c;
    c.add(in_group(0));
    VersionInfoBlock b = in_group(0);
    tool_alloc_fail_at(1);
    int result = 0;
    std::string message = capture_stderr([&] { result = info_list_append(&c.list, &b); });
    tool_alloc_fail_at(0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "");
    EXPECT_EQ(c.list.head, c.list.tail);
    c.add(in_group(0));
    EXPECT_NE(c.list.head, c.list.tail);
}
