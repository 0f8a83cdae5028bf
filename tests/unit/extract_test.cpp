// Block extraction: candidates and their checks, the scan results, the
// repeated scan of one range, and the shared searcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "base/base_detail.h"
#include "block/block.h"
#include "block/search_detail.h"
#include "tests/support/block_writer.h"

namespace {

// The byte order that is not the host's.
BlockByteOrder opposite_order()
{
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1 ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN;
}

BlockByteOrder host_order()
{
    return opposite_order() == BLOCK_BIG_ENDIAN ? BLOCK_LITTLE_ENDIAN : BLOCK_BIG_ENDIAN;
}

// The values every fixture block carries. build_env holds a TAB, so that a
// decoded block shows whether its texts were sanitised.
VersionInfoBlock fixture_values(uint32_t info_vers)
{
    VersionInfoBlock b = sample_block();
    set_block_field(&b, "build_env", "env\t1.0");
    b.info_vers = info_vers;
    return b;
}

// What extraction must deliver for a fixture of the format version: the
// fields of the version, sanitised, and zero where the version has none.
VersionInfoBlock expected_block(uint32_t info_vers)
{
    VersionInfoBlock b = fixture_values(info_vers);
    set_block_field(&b, "build_env", "env 1.0");
    unsigned char *record = reinterpret_cast<unsigned char *>(&b);
    const int size = block_size_for_version(info_vers);
    memset(record + size, 0, BLOCK_RECORD_SIZE - size);
    return b;
}

enum PieceKind {
    HOST_BLOCK,     // a block in the host's byte order
    OPPOSITE_BLOCK, // a block in the other byte order
    ZERO_MAGIC,     // a host block whose first four bytes are 00 00 00 00
    RAW_VERSION,    // a block, then raw_version stored at offset 4 in host order
    BARE_MARKER,    // the 16 marker bytes alone
};

struct Piece {
    int64_t offset;
    PieceKind kind;
    uint32_t info_vers = 0;   // written into the block (1..4)
    uint32_t raw_version = 0; // RAW_VERSION: the value stored over it
    bool opposite = false;    // RAW_VERSION: the block is in the other byte order
};

// A range of filler bytes with pieces written at their offsets, in order;
// a piece that runs past the end is cut off there. The range starts at an
// odd address, so no field of a block is aligned.
struct Range {
    std::vector<unsigned char> storage;
    unsigned char *start = nullptr;
    int64_t length = 0;

    Range(int64_t n, const std::vector<Piece> &pieces) : storage(static_cast<size_t>(n) + 4, '#')
    {
        start = storage.data() + 3;
        length = n;
        for (const Piece &p : pieces)
            put(p);
    }

    void put(const Piece &p)
    {
        std::vector<unsigned char> bytes;
        switch (p.kind) {
        case HOST_BLOCK:
        case ZERO_MAGIC:
            bytes = write_block(fixture_values(p.info_vers), host_order());
            break;
        case OPPOSITE_BLOCK:
            bytes = write_block(fixture_values(p.info_vers), opposite_order());
            break;
        case RAW_VERSION:
            bytes = write_block(fixture_values(p.info_vers), p.opposite ? opposite_order() : host_order());
            memcpy(bytes.data() + 4, &p.raw_version, 4);
            break;
        case BARE_MARKER:
            bytes.assign(block_marker(), block_marker() + BLOCK_MARKER_SIZE);
            break;
        }
        if (p.kind == ZERO_MAGIC)
            memset(bytes.data(), 0, 4);
        for (size_t i = 0; i < bytes.size() && p.offset + static_cast<int64_t>(i) < length; i++)
            start[p.offset + i] = bytes[i];
    }
};

enum OutExpect {
    OUT_UNTOUCHED, // not a byte of the output block written
    OUT_BLOCK,     // the decoded fixture of format version out_value
    OUT_INFO_VERS, // only info_vers written, with out_value
};

struct ExtractCase {
    const char *name;
    int64_t length;
    std::vector<Piece> pieces;
    int64_t result;
    OutExpect out;
    uint32_t out_value;
    bool cut_off = false; // a candidate before the result was cut off by the end
};

const ExtractCase extract_cases[] = {
    // ## Blocks that are found, in either order and every format version.
    { "a range that is one block", 640, { { 0, HOST_BLOCK, 4 } }, 640, OUT_BLOCK, 4 },
    { "a block at offset 100", 900, { { 100, HOST_BLOCK, 4 } }, 740, OUT_BLOCK, 4 },
    { "a block ending at the range's end", 741, { { 101, HOST_BLOCK, 4 } }, 741, OUT_BLOCK, 4 },
    { "opposite order, version 4", 1000, { { 33, OPPOSITE_BLOCK, 4 } }, 673, OUT_BLOCK, 4 },
    { "version 1 ends 596 bytes on", 1001, { { 3, HOST_BLOCK, 1 } }, 599, OUT_BLOCK, 1 },
    { "opposite order, version 1", 1001, { { 5, OPPOSITE_BLOCK, 1 } }, 601, OUT_BLOCK, 1 },
    { "version 2", 700, { { 7, HOST_BLOCK, 2 } }, 639, OUT_BLOCK, 2 },
    { "opposite order, version 3", 700, { { 9, OPPOSITE_BLOCK, 3 } }, 645, OUT_BLOCK, 3 },
    { "the first of two blocks", 1500, { { 11, HOST_BLOCK, 1 }, { 701, OPPOSITE_BLOCK, 4 } }, 607, OUT_BLOCK, 1 },

    // ## Ranges without a block.
    { "an empty range", 0, {}, SCAN_NONE, OUT_UNTOUCHED, 0 },
    { "a range of 15 bytes", 15, { { 0, HOST_BLOCK, 4 } }, SCAN_NONE, OUT_UNTOUCHED, 0 },
    { "no marker at all", 5000, {}, SCAN_NONE, OUT_UNTOUCHED, 0 },
    { "a bare marker", 500, { { 101, BARE_MARKER } }, SCAN_NONE, OUT_UNTOUCHED, 0 },

    // ## Candidates that are passed over: the next occurrence is examined.
    { "a marker at offset 5, a block behind it", 1000, { { 5, BARE_MARKER }, { 301, HOST_BLOCK, 4 } }, 941, OUT_BLOCK, 4 },
    { "a marker at offset 7, a block behind it", 1000, { { 7, BARE_MARKER }, { 301, HOST_BLOCK, 2 } }, 933, OUT_BLOCK, 2 },
    { "magic 00 00 00 00, then a block", 1500, { { 11, ZERO_MAGIC, 4 }, { 701, HOST_BLOCK, 4 } }, 1341, OUT_BLOCK, 4 },
    { "host order, version 0, then a block", 1500,
      { { 11, RAW_VERSION, 4, 0, false }, { 701, HOST_BLOCK, 4 } }, 1341, OUT_BLOCK, 4 },
    { "opposite order, version 0, then a block", 1500,
      { { 11, RAW_VERSION, 4, 0, true }, { 701, OPPOSITE_BLOCK, 3 } }, 1337, OUT_BLOCK, 3 },
    { "markers sharing a 0 byte, then a block", 1000,
      { { 41, BARE_MARKER }, { 56, BARE_MARKER }, { 301, HOST_BLOCK, 4 } }, 941, OUT_BLOCK, 4 },

    // ## Format versions above 4: only info_vers is written.
    { "host order, version 5", 1000, { { 9, RAW_VERSION, 4, 5 } }, SCAN_UNSUPPORTED, OUT_INFO_VERS, 5 },
    // 0x05000000 in host order is 5 in the other order, and the other way round.
    { "opposite order, version 5", 1000, { { 9, RAW_VERSION, 4, 0x05000000u, true } },
      SCAN_UNSUPPORTED, OUT_INFO_VERS, 5 },
    { "opposite order, version bytes in host order", 1000, { { 9, RAW_VERSION, 4, 5, true } },
      SCAN_UNSUPPORTED, OUT_INFO_VERS, 0x05000000u },
    { "version 5 whose block would not fit", 33, { { 9, RAW_VERSION, 4, 0xFFFFFFFFu } },
      SCAN_UNSUPPORTED, OUT_INFO_VERS, 0xFFFFFFFFu },
    { "version 5 before a good block", 1500, { { 9, RAW_VERSION, 4, 5 }, { 701, HOST_BLOCK, 4 } },
      SCAN_UNSUPPORTED, OUT_INFO_VERS, 5 },

    // ## A block that the end cuts off is passed over as well, and the
    // ## output keeps what it held unless a later candidate is taken.
    { "a block without its last byte", 639, { { 0, HOST_BLOCK, 4 } }, SCAN_NONE, OUT_UNTOUCHED, 0, true },
    { "only the header left", 57, { { 33, OPPOSITE_BLOCK, 1 } }, SCAN_NONE, OUT_UNTOUCHED, 0, true },
    { "a cut-off block, a shorter one behind it", 639 + 7,
      { { 7, HOST_BLOCK, 4 }, { 37, HOST_BLOCK, 1 } }, 633, OUT_BLOCK, 1, true },
    { "a cut-off block, version 5 behind it", 639 + 7,
      { { 7, HOST_BLOCK, 4 }, { 37, RAW_VERSION, 4, 5 } }, SCAN_UNSUPPORTED, OUT_INFO_VERS, 5, true },
    { "a block, then a cut-off one", 1000, { { 0, HOST_BLOCK, 4 }, { 640, HOST_BLOCK, 4 } }, 640, OUT_BLOCK, 4 },
};

const unsigned char UNTOUCHED_BYTE = 0xA5;

} // namespace

TEST(ExtractBlock, Cases)
{
    for (const ExtractCase &c : extract_cases) {
        SCOPED_TRACE(c.name);
        Range range(c.length, c.pieces);
        const std::vector<unsigned char> before(range.start, range.start + range.length);
        VersionInfoBlock out;
        memset(&out, UNTOUCHED_BYTE, sizeof out);
        EXPECT_EQ(extract_block(range.start, range.length, &out), c.result);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), range.start)) << "the range is only read";
        VersionInfoBlock again;
        bool cut_off = !c.cut_off;
        EXPECT_EQ(extract_block_from(range.start, range.length, 0, &again, &cut_off), c.result);
        EXPECT_EQ(cut_off, c.cut_off);

        VersionInfoBlock want;
        memset(&want, UNTOUCHED_BYTE, sizeof want);
        if (c.out == OUT_BLOCK)
            want = expected_block(c.out_value);
        if (c.out == OUT_INFO_VERS)
            want.info_vers = c.out_value;
        EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
        if (c.out == OUT_BLOCK) {
            EXPECT_STREQ(out.build_env, "env 1.0");
            EXPECT_EQ(out.info_vers, c.out_value);
            EXPECT_EQ(out.magic, BLOCK_MAGIC);
        }
    }
}

namespace {

struct CandidateCase {
    const char *name;
    int64_t remaining;
    std::vector<Piece> pieces; // written at offset 0 of the candidate
    int result;
};

// The order of the checks decides between results.
const CandidateCase candidate_cases[] = {
    { "a whole block", 640, { { 0, HOST_BLOCK, 4 } }, 640 },
    { "a version-1 block with room to spare", 700, { { 0, OPPOSITE_BLOCK, 1 } }, 596 },
    { "23 bytes: too few before anything is looked at", 23, { { 0, RAW_VERSION, 4, 5 } }, -1 },
    { "no marker at offset 8", 640, {}, 0 },
    { "magic 00 00 00 00", 640, { { 0, ZERO_MAGIC, 4 } }, 0 },
    { "version 0", 640, { { 0, RAW_VERSION, 4, 0 } }, 0 },
    { "version 5 in 24 bytes", 24, { { 0, RAW_VERSION, 4, 5 } }, -2 },
    { "version 4 in 24 bytes", 24, { { 0, HOST_BLOCK, 4 } }, -1 },
    { "version 1 in 595 bytes", 595, { { 0, HOST_BLOCK, 1 } }, -1 },
};

} // namespace

TEST(TakeCandidate, OrderOfChecks)
{
    for (const CandidateCase &c : candidate_cases) {
        SCOPED_TRACE(c.name);
        Range range(c.remaining, c.pieces);
        VersionInfoBlock out;
        memset(&out, UNTOUCHED_BYTE, sizeof out);
        EXPECT_EQ(take_candidate(&out, range.start, range.length), c.result);
        if (c.result > 0) {
            VersionInfoBlock want = expected_block(c.result == 640 ? 4 : 1);
            EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
        }
    }
}

namespace {

// Extracts every block of a range the way the driver's -a loop does: each
// call on the rest of the range, the offset advanced by each positive
// result. Returns every result, the last one negative unless the blocks
// reach the end.
std::vector<int64_t> scan_all(const Range &range, std::vector<VersionInfoBlock> *blocks)
{
    std::vector<int64_t> results;
    int64_t offset = 0;
    while (offset < range.length) {
        VersionInfoBlock out;
        int64_t r = extract_block(range.start + offset, range.length - offset, &out);
        results.push_back(r);
        if (r <= 0)
            break;
        blocks->push_back(out);
        offset += r;
    }
    return results;
}

} // namespace

TEST(ExtractBlock, RepeatedScanOfOneRange)
{
    // Two blocks back to back, the second in the other order: each result
    // is counted from the start of the rest.
    {
        Range range(640 + 596 + 9, { { 0, HOST_BLOCK, 4 }, { 640, OPPOSITE_BLOCK, 1 } });
        std::vector<VersionInfoBlock> blocks;
        EXPECT_EQ(scan_all(range, &blocks), (std::vector<int64_t>{ 640, 596, SCAN_NONE }));
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1].info_vers, 1u);
    }
    // A marker within 8 bytes after a taken block would put its block inside
    // the one just taken: passed over.
    {
        Range range(2000, { { 13, HOST_BLOCK, 4 }, { 653 + 3, BARE_MARKER }, { 1001, HOST_BLOCK, 3 } });
        std::vector<VersionInfoBlock> blocks;
        EXPECT_EQ(scan_all(range, &blocks), (std::vector<int64_t>{ 653, 984, SCAN_NONE }));
    }
    // Blocks that reach the end of the range end the loop without a
    // further call.
    {
        Range range(1280, { { 0, HOST_BLOCK, 4 }, { 640, HOST_BLOCK, 4 } });
        std::vector<VersionInfoBlock> blocks;
        EXPECT_EQ(scan_all(range, &blocks), (std::vector<int64_t>{ 640, 640 }));
    }
}

// The shared searcher is built on the first call, once; when its storage
// cannot be had, the extraction says so and reads nothing.
TEST(ExtractBlock, SharedSearcher)
{
    Range range(1000, { { 3, HOST_BLOCK, 4 } });
    VersionInfoBlock out;
    memset(&out, UNTOUCHED_BYTE, sizeof out);

    extract_forget_searcher();
    tool_alloc_fail_at(1);
    EXPECT_EQ(extract_block(range.start, range.length, &out), SCAN_NO_MEMORY);
    EXPECT_EQ(out.magic, 0xA5A5A5A5u);
    tool_alloc_fail_at(1);
    EXPECT_EQ(extract_block(range.start, range.length, &out), SCAN_NO_MEMORY) << "a later call tries again";

    tool_alloc_fail_at(0);
    EXPECT_EQ(extract_block(range.start, range.length, &out), 643);
    EXPECT_EQ(tool_alloc_fail_at(0), 1) << "the first successful call builds the searcher";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(extract_block(range.start, range.length, &out), 643);
    EXPECT_EQ(tool_alloc_fail_at(0), 0) << "later calls reuse it";
}

#ifndef _WIN32
// Ranges of 2 GiB and more are searched whole, and offsets past 2 GiB come
// back as they are. The range is untouched anonymous memory, which reads as
// zero bytes without taking up memory, with a block in its last page.
TEST(ExtractBlock, RangeBeyondTwoGiB)
{
    const int64_t length = (int64_t{ 3 } << 30) + 5;
    void *map = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve 3 GiB of address space";
    unsigned char *range = static_cast<unsigned char *>(map);
    const std::vector<unsigned char> bytes = write_block(fixture_values(4), host_order());
    const int64_t at = length - 640 - 1;
    memcpy(range + at, bytes.data(), bytes.size());

    VersionInfoBlock out;
    EXPECT_EQ(extract_block(range, length, &out), at + 640);
    EXPECT_EQ(out.info_vers, 4u);
    munmap(map, static_cast<size_t>(length));
}
#endif
