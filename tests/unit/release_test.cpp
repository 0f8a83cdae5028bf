// The release descriptor and the version group names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// Blocks of format versions 1 to 3 end before rel_candidate. In the file,
// each is followed by the tail of a version-4 block with candidate 2 where
// the field would stand: the candidate is never read from there. Version 4,
// which reads the same bytes as its own field, shows that they stand in the
// right place.
struct OlderFormatCase {
    uint32_t info_vers;
    const char *release, *pre_release; // for rel_type R and P
};

const OlderFormatCase older_format_cases[] = {
    { 1, "Release Sep 2020", "Pre-Release" },
    { 2, "Release Sep 2020", "Pre-Release" },
    { 3, "Release Sep 2020", "Pre-Release" },
    { 4, "Release Sep 2020 RC2", "Pre-Release RC2" },
};

TEST(FormatReleaseDescriptor, OlderFormatsNeverShowACandidate)
{
    for (const OlderFormatCase &c : older_format_cases) {
        for (BlockByteOrder order : { BLOCK_LITTLE_ENDIAN, BLOCK_BIG_ENDIAN }) {
            for (const char *type : { "R", "P" }) {
                SCOPED_TRACE(testing::Message() << "format version " << c.info_vers << ", rel_type " << type
                                                << (order == BLOCK_BIG_ENDIAN ? ", big-endian" : ", little-endian"));
                VersionInfoBlock b = sample_block();
                ASSERT_TRUE(set_block_field(&b, "rel_type", type));
                b.rel_candidate = 2;
                const std::vector<unsigned char> whole = write_block(b, order);
                b.info_vers = c.info_vers;
                const std::vector<unsigned char> block = write_block(b, order);
                // At an odd offset: 3 bytes before, the block, the rest of
                // the version-4 block, 5 bytes after.
                std::vector<unsigned char> file(3, '#');
                file.insert(file.end(), block.begin(), block.end());
                file.insert(file.end(), whole.begin() + block.size(), whole.end());
                file.insert(file.end(), 5, '#');

                VersionInfoBlock out;
                ASSERT_EQ(extract_block(file.data(), (int64_t)file.size(), &out),
                          3 + block_size_for_version(c.info_vers));
                char buf[RELEASE_DESCRIPTOR_MIN_SIZE];
                EXPECT_STREQ(format_release_descriptor(buf, sizeof buf, &out),
                             type[0] == 'R' ? c.release : c.pre_release);
            }
        }
    }
}

TEST(VersionGroupName, NamedAndUnnamedGroups)
{
    EXPECT_STREQ(version_group_name(0), "VANTREX");
    EXPECT_STREQ(version_group_name(1), "RERUDEZAR");
    EXPECT_EQ(version_group_name(2), nullptr);
    EXPECT_EQ(version_group_name(0xFFFFFFFFu), nullptr);
}
