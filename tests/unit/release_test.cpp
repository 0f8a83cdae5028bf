// The release descriptor and the version group names.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/block_writer.h"
#include "text/text.h"

namespace {

struct DescriptorCase {
    const char *name;
    const char *type; // rel_type
    const char *year, *month, *servicepack, *candidate;
    const char *expected;
};

const DescriptorCase descriptor_cases[] = {
    { "the release itself", "R", "2020", "9", "0", "0", "Release Sep 2020" },
    { "full release", "R", "2020", "9", "1", "2", "Release Sep 2020 SP1 RC2" },
    { "longest", "R", "2020", "9", "99", "98", "Release Sep 2020 SP99 RC98" },
    // Clamped dates.
    { "month 0", "R", "2020", "0", "0", "0", "Release  2020" },
    { "month 13", "R", "2020", "13", "0", "0", "Release  2020" },
    { "year 12345", "R", "12345", "9", "0", "0", "Release Sep 9999" },
    { "year 7", "R", "7", "9", "0", "0", "Release Sep 0007" },
    // Service packs.
    { "service pack 150", "R", "2020", "9", "150", "0", "Release Sep 2020 SP99" },
    { "service pack -1", "R", "2020", "9", "-1", "0", "Release Sep 2020 SP99" },
    // Candidates: 1 to 98 only.
    { "candidate 98", "R", "2020", "9", "0", "98", "Release Sep 2020 RC98" },
    { "candidate 99", "R", "2020", "9", "0", "99", "Release Sep 2020" },
    { "candidate -1", "R", "2020", "9", "0", "-1", "Release Sep 2020" },
    { "pre-release", "P", "2020", "9", "2", "3", "Pre-Release RC3" },
    { "pre-release 98", "P", "2020", "9", "0", "98", "Pre-Release RC98" },
    { "pre-release 99", "P", "2020", "9", "0", "99", "Pre-Release" },
    // Other release types show their name alone, or nothing.
    { "nightly", "N", "2020", "9", "3", "4", "Nightly Build" },
    { "feature", "F", "2020", "9", "3", "4", "Feature Build" },
    { "interim", "S", "2020", "9", "3", "4", "Interim Build" },
    { "unknown letter", "X", "2020", "9", "3", "4", "" },
    { "lower case r", "r", "2020", "9", "0", "0", "" },
    { "R in a wider word", "338", "2020", "9", "0", "0", "" },
};

} // namespace

TEST(FormatReleaseDescriptor, Cases)
{
    for (const DescriptorCase &c : descriptor_cases) {
        SCOPED_TRACE(c.name);
        VersionInfoBlock b = sample_block();
        ASSERT_TRUE(set_block_field(&b, "rel_type", c.type));
        ASSERT_TRUE(set_block_field(&b, "rel_year", c.year));
        ASSERT_TRUE(set_block_field(&b, "rel_month", c.month));
        ASSERT_TRUE(set_block_field(&b, "rel_servicepack", c.servicepack));
        ASSERT_TRUE(set_block_field(&b, "rel_candidate", c.candidate));
        char buf[RELEASE_DESCRIPTOR_MIN_SIZE];
        EXPECT_STREQ(format_release_descriptor(buf, sizeof buf, &b), c.expected);
    }
}

TEST(FormatReleaseDescriptor, OlderFormatsNeverShowACandidate)
{
    VersionInfoBlock b = sample_block();
    b.info_vers = 3;
    b.rel_candidate = 0; // what extraction leaves in a version-3 block
    char buf[64];
    EXPECT_STREQ(format_release_descriptor(buf, sizeof buf, &b), "Release Sep 2020");
}

TEST(VersionGroupName, NamedAndUnnamedGroups)
{
    EXPECT_STREQ(version_group_name(0), "VANTREX");
    EXPECT_STREQ(version_group_name(1), "RERUDEZAR");
    EXPECT_EQ(version_group_name(2), nullptr);
    EXPECT_EQ(version_group_name(0xFFFFFFFFu), nullptr);
}
