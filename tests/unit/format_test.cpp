// The block record: layout sizes, byte-order conversion, text sanitising and
// the self block.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "block/block.h"
#include "tests/support/block_writer.h"

namespace {

// Copies a written block out of a buffer at an odd offset, as the
// extraction copies it out of file data.
VersionInfoBlock copy_out(const std::vector<unsigned char> &bytes)
{
    // The 7 spare bytes let the copy start at buffer + 3, an odd offset, so no field of the
    // written block is aligned. The spare bytes are filled with 0xAA, but only the block's own
    // bytes reach the record.
    unsigned char buffer[sizeof(VersionInfoBlock) + 7];
    // n is capped at the record size so that a longer vector cannot overrun it. A version-1 block
    // copies 596 bytes, and the last 44 bytes of b stay zero from the memset below.
    size_t n = bytes.size() < sizeof(VersionInfoBlock) ? bytes.size() : sizeof(VersionInfoBlock);
    memset(buffer, 0xAA, sizeof buffer);
    memcpy(buffer + 3, bytes.data(), n);
    VersionInfoBlock b;
    memset(&b, 0, sizeof b);
    memcpy(&b, buffer + 3, n);
    return b;
}

// The comparison covers every byte of both records, padding included, so any byte a conversion
// touches shows up.
bool same_bytes(const VersionInfoBlock &a, const VersionInfoBlock &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// The byte order that is not the host's.
BlockByteOrder opposite_order()
{
    // Stores 1 in a 32-bit word and reads the byte at its lowest address. That byte is 1 on a
    // little-endian host, so the opposite order is big endian.
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1 ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN;
}

} // namespace

TEST(BlockSizeForVersion, EachFormatVersion)
{
    // Each later format version adds bytes at the end: 36 for version 2, then 4 each for versions
    // 3 and 4. Versions outside 1..4 give -1.
    EXPECT_EQ(block_size_for_version(1), 596);
    EXPECT_EQ(block_size_for_version(2), 632);
    EXPECT_EQ(block_size_for_version(3), 636);
    EXPECT_EQ(block_size_for_version(4), 640);
    EXPECT_EQ(block_size_for_version(0), -1);
    EXPECT_EQ(block_size_for_version(5), -1);
}

TEST(BlockToHostOrder, BothByteOrdersGiveTheSameRecord)
{
    VersionInfoBlock values = sample_block();
    values.local_split = 1;
    values.version_group = 7;
    values.rel_candidate = 3;
    // These fields get non-default values so that a word the conversion missed or reversed twice
    // would differ between the two decoded copies.
    values.qln_abi_ver = 0x8000000Bu;

    std::vector<unsigned char> le = write_block(values, BLOCK_LITTLE_ENDIAN);
    std::vector<unsigned char> be = write_block(values, BLOCK_BIG_ENDIAN);
    ASSERT_EQ(le.size(), 640u);
    // The first two 4-byte words of each header are the byte-reversal of the other's. Which header
    // is which follows from the order the block was written in.
    const unsigned char le_head[] = { 0x04, 0x03, 0x02, 0xBE, 0x04, 0x00, 0x00, 0x00 };
    const unsigned char be_head[] = { 0xBE, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x04 };
    EXPECT_EQ(memcmp(le.data(), le_head, 8), 0);
    EXPECT_EQ(memcmp(be.data(), be_head, 8), 0);

    VersionInfoBlock from_le = copy_out(le), from_be = copy_out(be);
    // Only the copy written in the host's order reads BLOCK_MAGIC before conversion. It is saved
    // to check that converting it changes nothing.
    VersionInfoBlock host_copy = from_le.magic == BLOCK_MAGIC ? from_le : from_be;
    block_to_host_order(&from_le);
    block_to_host_order(&from_be);
    EXPECT_TRUE(same_bytes(from_le, from_be));
    EXPECT_TRUE(same_bytes(from_le, values));
    // The host-order block is left exactly as it was.
    VersionInfoBlock untouched = host_copy;
    block_to_host_order(&untouched);
    EXPECT_TRUE(same_bytes(untouched, host_copy));
}

TEST(BlockToHostOrder, FormatVersion1ReversesOnlyItsOwnWords)
{
    VersionInfoBlock values = sample_block();
    values.info_vers = 1;
    std::vector<unsigned char> opposite = write_block(values, opposite_order());
    ASSERT_EQ(opposite.size(), 596u);
    VersionInfoBlock b = copy_out(opposite);
    // Stray bytes where the later versions keep their fields stay as they are.
    memset(reinterpret_cast<unsigned char *>(&b) + 596, 0, 44);
    // Byte value 1 becomes '.' wherever sanitising runs, as SanitizeText checks, so a 1 left here
    // shows the field was skipped.
    b.project_name[0] = 1;
    block_to_host_order(&b);
    sanitize_block_texts(&b);
    EXPECT_EQ(b.magic, BLOCK_MAGIC);
    EXPECT_EQ(b.info_vers, 1u);
    EXPECT_EQ(b.last_changed_rev, 128638u);
    EXPECT_EQ(b.debug_compilation, 0u);
    EXPECT_EQ(b.qln_abi_ver, 0x300u);
    EXPECT_EQ(b.build_sec, 0u);
    EXPECT_EQ(b.version_group, 0u);
    EXPECT_EQ(b.rel_candidate, 0u);
    EXPECT_EQ(b.project_name[0], 1) << "project_name is not sanitised in a version-1 block";
}

TEST(BlockToHostOrder, UnknownVersionAfterReversalChangesOnlyInfoVers)
{
    VersionInfoBlock values = sample_block();
    std::vector<unsigned char> opposite = write_block(values, opposite_order());
    // info_vers 5 in the writer's order.
    opposite[opposite_order() == BLOCK_BIG_ENDIAN ? 7 : 4] = 5;
    VersionInfoBlock before = copy_out(opposite);
    VersionInfoBlock b = before;
    block_to_host_order(&b);
    EXPECT_EQ(b.info_vers, 5u);
    EXPECT_EQ(b.magic, BLOCK_MAGIC_SWAPPED);
    // Restoring the one field the conversion may change lets a whole-record comparison show it
    // changed nothing else, the magic included.
    b.info_vers = before.info_vers;
    EXPECT_TRUE(same_bytes(b, before)) << "no other field may change";
}

TEST(SanitizeText, EveryByteValue)
{
    for (int v = 0; v < 256; v++) {
        char field[4] = { static_cast<char>(v), static_cast<char>(v), 0, 'x' };
        sanitize_text(field, sizeof field);
        int want;
        // The expected mapping: NUL stays NUL, TAB becomes a space, 32..127 are kept (127
        // included), and every other value becomes '.'. For example, 9 gives "  " in the first two
        // bytes.
        switch (v) {
        case 0: want = 0; break;
        case 9: want = ' '; break;
        default: want = (v >= 32 && v <= 127) ? v : '.'; break;
        }
        SCOPED_TRACE(v);
        EXPECT_EQ(static_cast<unsigned char>(field[0]), want);
        EXPECT_EQ(static_cast<unsigned char>(field[1]), want);
        EXPECT_EQ(field[3], 0) << "the last byte always becomes NUL";
    }
}

TEST(SanitizeText, FieldsOfABlock)
{
    VersionInfoBlock b = sample_block();
    // With all 32 bytes set, forcing the last one to NUL leaves exactly 31 digits.
    memset(b.revision, '7', sizeof b.revision);                 // 32 digits, no terminator
    // Eight bytes plus the literal's NUL. TAB turns to a space, 0x7f is kept, and 0x80, 0xff, 0x1b
    // and 0x01 each turn to '.'.
    memcpy(b.build_env, "a\tb\x7f\x80\xff\x1b\x01", 9);
    memcpy(b.build_user, "me\0\x07", 4);                        // a 7 behind the terminator
    sanitize_block_texts(&b);
    EXPECT_EQ(std::string(b.revision), std::string(31, '7'));
    EXPECT_STREQ(b.build_env, "a b\x7f....");
    // Index 3 lies behind the terminator, so its becoming '.' shows that sanitising runs over the
    // whole field, not just up to the first NUL.
    EXPECT_EQ(b.build_user[3], '.');
}

// The self block is the tool's reference for the marker, the magic and the
// highest format version it reads.
TEST(SelfBlock, CarriesTheReleaseIdentity)
{
    const unsigned char marker[16] = { 0x00, 0x40, 0x56, 0x45, 0x52, 0x53, 0x49, 0x4F,
                                       0x4E, 0x2D, 0x49, 0x4E, 0x46, 0x4F, 0x40, 0x00 };
    EXPECT_EQ(memcmp(block_marker(), marker, 16), 0);
    EXPECT_EQ(block_host_magic(), BLOCK_MAGIC);
    EXPECT_EQ(block_max_version(), 4u);
    VersionInfoBlock self_block;
    read_self_block(&self_block);
    EXPECT_STREQ(self_block.project_name, "voredavodi");
    EXPECT_STREQ(self_block.revision, "128638");
    EXPECT_EQ(self_block.rel_type, static_cast<uint32_t>('R'));
    EXPECT_EQ(self_block.rel_year, 2020u);
    EXPECT_EQ(self_block.rel_month, 9u);
    EXPECT_EQ(self_block.rel_base_rev, 125398u);
    EXPECT_EQ(self_block.tvx_driver_ver, 0x8160u);
    EXPECT_EQ(self_block.qln_abi_ver, 0x8000000Bu);
    EXPECT_EQ(self_block.version_group, 0u);
    // build_sec is checked only for its range: fewer than the seconds in a day.
    EXPECT_LT(self_block.build_sec, 86400u);
}

// Counts the marker's occurrences in a file's bytes.
static int count_marker(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(data.empty()) << "cannot read " << path;
    std::string marker(reinterpret_cast<const char *>(block_marker()), BLOCK_MARKER_SIZE);
    int count = 0;
    // Each search restarts one byte past the previous hit, so overlapping occurrences would be
    // counted too. An unreadable file gives empty data and a count of 0.
    for (size_t at = data.find(marker); at != std::string::npos; at = data.find(marker, at + 1))
        count++;
    return count;
}

TEST(SelfBlock, MarkerOccursOnceInEachBuiltExecutable)
{
    EXPECT_EQ(count_marker(VV_TOOL_EXECUTABLE), 1) << VV_TOOL_EXECUTABLE;
    // An empty path skips the check for that executable.
    if (VV_WINDOWS_TOOL[0]) {
        EXPECT_EQ(count_marker(VV_WINDOWS_TOOL), 1) << VV_WINDOWS_TOOL;
    }
    // The stamper writes markers but must carry only its self block's.
    EXPECT_EQ(count_marker(VV_STAMP_EXECUTABLE), 1) << VV_STAMP_EXECUTABLE;
    if (VV_WINDOWS_STAMPER[0]) {
        EXPECT_EQ(count_marker(VV_WINDOWS_STAMPER), 1) << VV_WINDOWS_STAMPER;
    }
}
