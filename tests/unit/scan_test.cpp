// The scan of one file, window by window: whatever the windows, it finds
// what the extraction finds over the whole file held at once: the same
// blocks at the same offsets, the same end, the same first result, with
// blocks and markers at every place around the windows' edges, candidates
// that a window's end cuts off, sequences of blocks with -a, and a file
// that shrinks while it is scanned.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "block/block.h"
#include "cli/cli_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/files.h"
#include "tests/unit/scratch_dir.h"

namespace {

// One block as a scan reports it.
struct Seen {
    int64_t offset;
    bool host_order;
    std::vector<unsigned char> block;
    bool operator==(const Seen &o) const
    {
        return offset == o.offset && host_order == o.host_order && block == o.block;
    }
};

// What the scan of a file gave.
struct Scanned {
    bool found = false;
    std::vector<Seen> blocks;
    int end = SCAN_END_NONE;
    uint32_t info_vers = 0;
    uint32_t bytes_read = 0;
};

Seen seen(int64_t offset, const unsigned char *at, const VersionInfoBlock &b)
{
    const unsigned char *record = reinterpret_cast<const unsigned char *>(&b);
    return Seen{ offset, load_u32(at) == block_host_magic(), std::vector<unsigned char>(record, record + sizeof b) };
}

// The extraction over the whole file at once, with the loop of a run: the
// first block, or with -a every block from the end of the one before, up to
// one of a special tool under -i.
Scanned scan_whole(const std::string &bytes, const RunSettings &settings)
{
    Scanned r;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const int64_t length = static_cast<int64_t>(bytes.size());
    VersionInfoBlock b;
    int64_t result = length > 0 ? extract_block(data, length, &b) : SCAN_NONE;
    r.found = result >= 0 || result == SCAN_UNSUPPORTED;
    for (int64_t offset = 0;;) {
        if (result == SCAN_UNSUPPORTED) {
            r.end = SCAN_END_UNSUPPORTED;
            r.info_vers = b.info_vers;
        }
        if (result < 0)
            break;
        const int64_t at = offset + result - block_size_for_version(b.info_vers);
        r.blocks.push_back(seen(at, data + at, b));
        if (!settings.all_blocks || (settings.ignore_special && b.version_group != 0))
            break;
        offset += result;
        if (offset >= length)
            break;
        result = extract_block(data + offset, length - offset, &b);
    }
    r.bytes_read = static_cast<uint32_t>(length);
    return r;
}

// The scan of the file at path in windows of window bytes, resumed as often
// as it pauses; between is called at each pause.
template <typename Between>
Scanned scan_windows(const std::string &path, uint32_t window, const RunSettings &settings, Between between)
{
    Scanned r;
    FileBuffer buffer = { nullptr, 0, window };
    InputEntry entry = { const_cast<char *>(path.c_str()), path.c_str(), nullptr, -1 };
    FileScan *s = new FileScan;
    scan_start(s, &buffer, &entry, &settings);
    EXPECT_EQ(s->status, LOAD_OK);
    r.found = s->found;
    for (;;) {
        for (int k = 0; k < s->held; k++) {
            const FoundBlock &f = s->blocks[k];
            const unsigned char *record = reinterpret_cast<const unsigned char *>(&f.block);
            r.blocks.push_back(
                Seen{ f.offset, f.host_order, std::vector<unsigned char>(record, record + sizeof f.block) });
        }
        if (!s->paused)
            break;
        between();
        scan_resume(s, s->reader.buffer);
    }
    EXPECT_FALSE(s->reader.open) << "a scan that has ended leaves its file open";
    r.end = s->end;
    r.info_vers = s->info_vers;
    r.bytes_read = s->loaded.bytes_read;
    scan_release(s);
    delete s;
    tool_free(buffer.bytes);
    return r;
}

Scanned scan_windows(const std::string &path, uint32_t window, const RunSettings &settings)
{
    return scan_windows(path, window, settings, [] {});
}

RunSettings settings_of(bool all, bool ignore, bool verbose)
{
    RunSettings s;
    s.mode = MODE_COMPACT;
    s.all_blocks = all;
    s.ignore_special = ignore;
    s.verbose = verbose;
    return s;
}

// The runs' ways to scan a file: the first block, every block, every block
// up to a special tool's, and the verbose run of each of the first two.
const RunSettings ways[] = {
    settings_of(false, false, false), settings_of(true, false, false), settings_of(true, true, false),
    settings_of(false, false, true),  settings_of(true, false, true),
};

const char *way_name(const RunSettings &s)
{
    return s.verbose ? (s.all_blocks ? "-a -v" : "-v") : s.ignore_special ? "-a -i" : s.all_blocks ? "-a" : "first";
}

void put(std::string *bytes, int64_t at, const std::vector<unsigned char> &what)
{
    for (size_t i = 0; i < what.size() && static_cast<size_t>(at) + i < bytes->size(); i++)
        (*bytes)[static_cast<size_t>(at) + i] = static_cast<char>(what[i]);
}

std::vector<unsigned char> block_of(uint32_t info_vers, BlockByteOrder order, uint32_t group = 0)
{
    VersionInfoBlock b = sample_block();
    b.info_vers = info_vers;
    b.version_group = group;
    b.rel_candidate = info_vers * 1000 + group;
    return write_block(b, order);
}

// Scans the file at path every way, in windows of each size, and checks
// each against the whole file's extraction.
void expect_same_as_whole(const std::string &path, const std::string &bytes, std::initializer_list<uint32_t> windows)
{
    for (const RunSettings &way : ways) {
        const Scanned whole = scan_whole(bytes, way);
        for (uint32_t window : windows) {
            SCOPED_TRACE(std::string(way_name(way)) + ", window " + std::to_string(window));
            const Scanned got = scan_windows(path, window, way);
            EXPECT_EQ(got.found, whole.found);
            ASSERT_EQ(got.blocks.size(), whole.blocks.size());
            for (size_t k = 0; k < got.blocks.size(); k++) {
                EXPECT_EQ(got.blocks[k].offset, whole.blocks[k].offset) << "block " << k;
                EXPECT_TRUE(got.blocks[k] == whole.blocks[k]) << "block " << k;
            }
            EXPECT_EQ(got.end, whole.end);
            EXPECT_EQ(got.info_vers, whole.info_vers);
            if (way.verbose) {
                EXPECT_EQ(got.bytes_read, whole.bytes_read);
            }
        }
    }
}

} // namespace

// A block at every place around the first window's edge, from where it
// lies whole inside the first window to where it begins in the second,
// alone and behind a block that -a takes first: found at its place.
TEST(ScanWindows, BlockAtEveryPlaceAroundAnEdge)
{
    ScratchDir scratch;
    constexpr uint32_t window = 2000;
    const std::string path = scratch.path("edge.bin");
    for (int64_t at = window - BLOCK_RECORD_SIZE - 30; at <= window + 10; at++) {
        SCOPED_TRACE(at);
        std::string bytes(5000, 'x');
        put(&bytes, 3, block_of(2, BLOCK_BIG_ENDIAN));
        put(&bytes, at, block_of(4, BLOCK_LITTLE_ENDIAN));
        ASSERT_TRUE(write_whole(path, bytes));
        const Scanned whole = scan_whole(bytes, ways[1]);
        ASSERT_EQ(whole.blocks.size(), 2u);
        ASSERT_EQ(whole.blocks[1].offset, at);
        expect_same_as_whole(path, bytes, { window });
    }
}

namespace {

// A file laid out over filler bytes: its pieces, placed in order.
struct Piece {
    int64_t at; // negative: counted back from the file's end
    uint32_t info_vers;
    BlockByteOrder order;
    int cut = 0;           // bytes dropped from the block's end
    bool zero_magic = false;
};

struct LayoutCase {
    const char *name;
    int64_t size;
    std::vector<Piece> pieces;
};

const LayoutCase layout_cases[] = {
    { "nothing", 5000, {} },
    { "empty file", 0, {} },
    { "a block alone", 640, { { 0, 4, BLOCK_LITTLE_ENDIAN } } },
    { "an unsupported block across an edge", 5000, { { 980, 5, BLOCK_BIG_ENDIAN } } },
    { "a wrong magic across an edge, then a block", 5000,
      { { 700, 4, BLOCK_LITTLE_ENDIAN, 0, true }, { 2500, 3, BLOCK_BIG_ENDIAN } } },
    // A block that the first window's end cuts off, and a shorter one that
    // lies inside its 640 bytes and whole in the first window: the first
    // window alone would give the shorter one; the file gives the longer.
    { "a block cut off by a window's end, a shorter one inside it", 5000,
      { { 1000 - 630, 4, BLOCK_LITTLE_ENDIAN }, { 1000 - 606, 1, BLOCK_LITTLE_ENDIAN } } },
    { "the same in the other byte order", 5000,
      { { 1000 - 630, 4, BLOCK_BIG_ENDIAN }, { 1000 - 606, 1, BLOCK_BIG_ENDIAN } } },
    // The same at the end of the file, which does cut the longer one off.
    { "a block cut off by the file's end, a shorter one inside it", 5000,
      { { -630, 4, BLOCK_LITTLE_ENDIAN }, { -606, 1, BLOCK_LITTLE_ENDIAN } } },
    { "a block cut off by the file's end", 5000, { { -600, 4, BLOCK_LITTLE_ENDIAN, 40 } } },
    { "a cut-off block, then an unsupported one inside it", 5000,
      { { 1000 - 300, 4, BLOCK_LITTLE_ENDIAN }, { 1000 - 200, 7, BLOCK_LITTLE_ENDIAN } } },
    // Past the end of a part of 1000 or 3000 bytes: the part's own reach,
    // a largest block beyond its end, cuts the longer block off.
    { "a block beyond a part's end, a shorter one inside it", 5000,
      { { 1010, 4, BLOCK_LITTLE_ENDIAN }, { 1034, 1, BLOCK_LITTLE_ENDIAN } } },
    { "the same beyond a larger part", 5000,
      { { 3010, 4, BLOCK_BIG_ENDIAN }, { 3034, 1, BLOCK_BIG_ENDIAN } } },
    { "two blocks sharing the edge", 5000,
      { { 1000 - 640, 4, BLOCK_LITTLE_ENDIAN }, { 1000, 4, BLOCK_BIG_ENDIAN } } },
    { "a block ending at the file's end", 3333, { { -640, 4, BLOCK_BIG_ENDIAN } } },
};

std::string lay_out(const LayoutCase &c)
{
    std::string bytes(static_cast<size_t>(c.size), '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 13 % 251);
    for (const Piece &p : c.pieces) {
        std::vector<unsigned char> b = block_of(p.info_vers, p.order);
        if (p.zero_magic)
            std::fill(b.begin(), b.begin() + 4, 0);
        b.resize(b.size() - static_cast<size_t>(p.cut));
        put(&bytes, p.at < 0 ? c.size + p.at : p.at, b);
    }
    return bytes;
}

} // namespace

// Each way a file's extraction can end, with the deciding bytes at a
// window's edge or the file's end, in windows of several sizes.
TEST(ScanWindows, LayoutsAroundEdges)
{
    ScratchDir scratch;
    const std::string path = scratch.path("layout.bin");
    for (const LayoutCase &c : layout_cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = lay_out(c);
        ASSERT_TRUE(write_whole(path, bytes));
        expect_same_as_whole(path, bytes, { 700, 1000, 1024, 4096, LOAD_WINDOW });
    }
}

// Blocks back to back across many edges and more than a scan holds at
// once: -a finds them all, pausing as often as it needs.
TEST(ScanWindows, ManyBlocksBackToBack)
{
    ScratchDir scratch;
    const std::string path = scratch.path("many.bin");
    std::string bytes(7 + 100 * 640 + 9, 'y');
    for (int k = 0; k < 100; k++)
        put(&bytes, 7 + 640 * k, block_of(4, k % 3 ? BLOCK_LITTLE_ENDIAN : BLOCK_BIG_ENDIAN, k == 90));
    ASSERT_TRUE(write_whole(path, bytes));
    ASSERT_EQ(scan_whole(bytes, ways[1]).blocks.size(), 100u);
    expect_same_as_whole(path, bytes, { 700, 1000, 4096, 65536 });
}

// Random files: blocks of every format version, both byte orders, cut off
// or with a wrong magic, bare markers, at random places that often overlap,
// each scanned every way in windows of random sizes.
TEST(ScanWindows, RandomFilesAgreeWithTheWholeFile)
{
    ScratchDir scratch;
    const std::string path = scratch.path("random.bin");
    std::mt19937 gen(0x5CA17);
    std::vector<unsigned char> marker(block_marker(), block_marker() + BLOCK_MARKER_SIZE);
    for (int round = 0; round < 150; round++) {
        SCOPED_TRACE(round);
        std::string bytes(gen() % 6000, '\0');
        for (char &c : bytes)
            c = static_cast<char>(gen() % 4 ? gen() : 0);
        const int pieces = static_cast<int>(gen() % 7);
        for (int k = 0; k < pieces && !bytes.empty(); k++) {
            const int64_t at = static_cast<int64_t>(gen() % bytes.size());
            const BlockByteOrder order = gen() % 2 ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN;
            switch (gen() % 5) {
            case 0:
                put(&bytes, at, marker);
                break;
            case 1: {
                std::vector<unsigned char> b = block_of(1 + gen() % 4, order);
                std::fill(b.begin(), b.begin() + 4, 0);
                put(&bytes, at, b);
                break;
            }
            case 2:
                put(&bytes, at, block_of(5 + gen() % 3, order));
                break;
            default:
                put(&bytes, at, block_of(1 + gen() % 4, order, gen() % 4 == 0));
                break;
            }
        }
        ASSERT_TRUE(write_whole(path, bytes));
        expect_same_as_whole(path, bytes, { 641 + static_cast<uint32_t>(gen() % 1500), 2048 });
    }
}

// A file that shrinks while it is scanned: the scan ends where its reads
// stop, without a fault, having reported blocks of the file as it was, in
// order, each of them whole in what arrived: every block that lies before
// the new end, and perhaps some of those the windows held already. On
// Windows nobody can change the file while the tool holds it.
TEST(ScanWindows, FileThatShrinksWhileScanned)
{
    ScratchDir scratch;
    const std::string path = scratch.path("shrinks.bin");
    std::string bytes(200 * 640 + 77, 'z');
    for (int k = 0; k < 200; k++)
        put(&bytes, 77 + 640 * k, block_of(4, BLOCK_LITTLE_ENDIAN));
    const Scanned whole = scan_whole(bytes, ways[1]);
    ASSERT_EQ(whole.blocks.size(), 200u);
    for (int64_t shrink_to : { int64_t{ 0 }, int64_t{ 40 * 640 }, int64_t{ 50 * 640 + 100 }, int64_t{ 150 * 640 } }) {
        for (uint32_t window : { 1000u, 4096u, LOAD_WINDOW }) {
            SCOPED_TRACE(std::to_string(shrink_to) + ", window " + std::to_string(window));
            ASSERT_TRUE(write_whole(path, bytes));
            bool shrunk = false;
            std::error_code refused;
            const Scanned got = scan_windows(path, window, ways[1], [&] {
                if (!shrunk)
                    std::filesystem::resize_file(path, static_cast<uintmax_t>(shrink_to), refused);
                shrunk = true;
            });
            EXPECT_TRUE(shrunk);
#ifdef _WIN32
            // Nobody can change a file that the tool holds open alone.
            EXPECT_TRUE(refused);
            EXPECT_TRUE(got.blocks == whole.blocks);
            continue;
#endif
            EXPECT_FALSE(refused) << refused.message();
            ASSERT_LE(got.blocks.size(), whole.blocks.size());
            for (size_t k = 0; k < got.blocks.size(); k++)
                EXPECT_TRUE(got.blocks[k] == whole.blocks[k]) << "block " << k;
            size_t before_end = 0;
            while (before_end < whole.blocks.size() && whole.blocks[before_end].offset + 640 <= shrink_to)
                before_end++;
            EXPECT_GE(got.blocks.size(), std::max<size_t>(before_end, SCAN_HELD_BLOCKS));
        }
    }
}

namespace {

// The first result of a file searched in parts of part bytes, as the
// threads of a run combine them: that of the first part that has one.
Scanned scan_in_parts(const std::string &path, int64_t part, bool mapped)
{
    Scanned r;
    FileBuffer whole_buffer = { nullptr, 0, 0 };
    FileBuffer part_buffer = { nullptr, 0, 1000 };
    part_buffer.bytes = static_cast<unsigned char *>(tool_alloc(1000));
    part_buffer.capacity = 1000;
    InputEntry entry = { const_cast<char *>(path.c_str()), path.c_str(), nullptr, -1 };
    FileReader reader;
    LoadResult loaded;
    EXPECT_EQ(reader_open(&reader, &whole_buffer, &entry, &loaded), LOAD_OK);
    for (int64_t start = 0; start < reader.size; start += part) {
        FoundBlock f;
        const int64_t stop = std::min(start + part, reader.size);
        const int64_t result = scan_part(&reader, &part_buffer, start, stop, mapped, &f);
        if (result == SCAN_NONE)
            continue;
        r.found = true;
        if (result > 0) {
            const unsigned char *record = reinterpret_cast<const unsigned char *>(&f.block);
            r.blocks.push_back(Seen{ f.offset, f.host_order, std::vector<unsigned char>(record, record + sizeof f.block) });
        } else {
            EXPECT_EQ(result, SCAN_UNSUPPORTED);
            r.end = SCAN_END_UNSUPPORTED;
            r.info_vers = f.block.info_vers;
        }
        break;
    }
    reader_close(&reader);
    tool_free(whole_buffer.bytes);
    tool_free(part_buffer.bytes);
    return r;
}

void expect_parts_same_as_whole(const std::string &path, const std::string &bytes)
{
    const Scanned whole = scan_whole(bytes, ways[0]);
    for (int64_t part : { 641, 1000, 1024, 3000, 1 << 20 }) {
        for (bool mapped : { true, false }) {
            SCOPED_TRACE("parts of " + std::to_string(part) + (mapped ? ", mapped" : ", read"));
            const Scanned got = scan_in_parts(path, part, mapped);
            EXPECT_EQ(got.found, whole.found);
            EXPECT_TRUE(got.blocks == whole.blocks);
            EXPECT_EQ(got.end, whole.end);
            EXPECT_EQ(got.info_vers, whole.info_vers);
        }
    }
}

} // namespace

// A file searched for its first block in parts, mapped or read, gives what
// the whole file gives: the layouts around edges, and random files.
TEST(ScanParts, FirstResultOfThePartsIsTheFilesFirst)
{
    ScratchDir scratch;
    const std::string path = scratch.path("parts.bin");
    for (const LayoutCase &c : layout_cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = lay_out(c);
        ASSERT_TRUE(write_whole(path, bytes));
        expect_parts_same_as_whole(path, bytes);
    }
    std::mt19937 gen(0x9A475);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        std::string bytes(gen() % 9000, '\0');
        for (char &c : bytes)
            c = static_cast<char>(gen() % 4 ? gen() : 0);
        for (int k = static_cast<int>(gen() % 4); k > 0 && !bytes.empty(); k--) {
            const BlockByteOrder order = gen() % 2 ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN;
            std::vector<unsigned char> b = block_of(1 + gen() % 6, order);
            if (gen() % 3 == 0)
                std::fill(b.begin(), b.begin() + 4, 0);
            // Near an edge of the parts of 1000 or 3000 bytes, where the
            // part's own end would cut the block off.
            const int64_t edge = (1 + static_cast<int64_t>(gen() % 8)) * (gen() % 2 ? 1000 : 3000);
            const int64_t at = edge - static_cast<int64_t>(gen() % 700);
            if (at >= 0)
                put(&bytes, at, b);
        }
        ASSERT_TRUE(write_whole(path, bytes));
        expect_parts_same_as_whole(path, bytes);
    }
}
