// File loading: the reused buffer, the size limit, every failure message,
// files that are not regular files, and the scan's marker watch that reads
// the pieces as they arrive.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "base/base_detail.h"
#include "block/block.h"
#include "cli/cli_detail.h"
#include "platform/platform_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"
#include "tests/support/naive_search.h"
#include "tests/unit/scratch_dir.h"


namespace {

// What one load_file call gave.
struct Loaded {
    int status;
    uint32_t file_size;
    uint32_t bytes_read;
    std::string diagnostics;
};

// How a load is asked for beyond the path: the size that the expansion
// learned (-1: none), and whether the marker watch reads the pieces, and
// for the first block only.
struct LoadAsk {
    int64_t known_size = -1;
    bool watched = false;
    bool first_block_only = false;
};

class LoadFile : public ::testing::Test {
protected:
    void SetUp() override { run.settings.mode = MODE_NICE; }
    void TearDown() override { scan_run_release(&run); }

    // Loads path into the run's buffer as the scan loop does, and tells a
    // failure as the scan loop does, capturing what was written on the
    // diagnostic channel.
    Loaded load(const std::string &path, LoadAsk ask = {})
    {
        Loaded r{ 0, 0, 0, "" };
        InputEntry entry = { const_cast<char *>(path.c_str()), path.c_str(), nullptr, ask.known_size };
        marker_watch_start(&marker, ask.first_block_only);
        const LoadSink sink = { marker_watch_take, &marker };
        r.diagnostics = capture_stderr([&] {
            LoadResult result;
            r.status = load_file(&run.buffer, &entry, ask.watched ? &sink : nullptr, &result);
            if (r.status != LOAD_OK)
                print_access_failure(&run, &entry, r.status, &result);
            load_result_release(&result);
            r.file_size = result.size;
            r.bytes_read = result.bytes_read;
            EXPECT_TRUE(r.status != LOAD_OK || result.data == run.buffer.bytes);
        });
        buffer = run.buffer.bytes;
        capacity = run.buffer.capacity;
        return r;
    }

    // Checks that text is a diagnostic of the form "<path> : <what> (<system
    // text>)\n", the system text trimmed; when expected_system is given, the
    // system text must be that.
    // On Linux, a non-zero error_number names the system text expected; on
    // Windows the text is the system's own wording, only checked present.
    static void expect_system_message(const std::string &text, const std::string &path, const char *what,
                                      int error_number = 0)
    {
        std::string head = path + " : " + what + " (";
        ASSERT_GE(text.size(), head.size() + 2) << text;
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_EQ(text.substr(text.size() - 2), ")\n") << text;
        std::string system = text.substr(head.size(), text.size() - head.size() - 2);
        EXPECT_FALSE(system.empty()) << text;
        if (!system.empty()) {
            EXPECT_GE(static_cast<signed char>(system.back()), 32) << "untrimmed: " << text;
        }
#ifndef _WIN32
        if (error_number) {
            EXPECT_EQ(system, strerror(error_number));
        }
#else
        (void)error_number;
#endif
    }

    ScratchDir scratch;
    ScanRun run = {};
    MarkerWatch marker = {};
    // The run's buffer after the last load.
    unsigned char *buffer = nullptr;
    uint64_t capacity = 0;
};

// Makes a file of size bytes without writing them (a sparse file where the
// file system has them). Returns false when the file system refuses.
bool make_sized_file(const std::string &path, uint64_t size)
{
    std::error_code ec;
    { std::ofstream touch(path, std::ios::binary); }
    std::filesystem::resize_file(path, size, ec);
    return !ec && std::filesystem::file_size(path, ec) == size;
}

} // namespace

TEST_F(LoadFile, BufferGrowsOnlyForALargerFile)
{
    std::string f100 = scratch.file("f100", 100, 'a');
    std::string f50 = scratch.file("f50", 50, 'b');
    std::string f200 = scratch.file("f200", 200, 'c');
    tool_alloc_fail_at(0);

    Loaded r = load(f100);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 100u);
    EXPECT_EQ(r.bytes_read, 100u);
    EXPECT_EQ(capacity, 100u);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 100), std::string(100, 'a'));

    // The smaller file reuses the buffer and leaves the older bytes after it.
    unsigned char *first = buffer;
    r = load(f50);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 50u);
    EXPECT_EQ(r.bytes_read, 50u);
    EXPECT_EQ(buffer, first);
    EXPECT_EQ(capacity, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 100), std::string(50, 'b') + std::string(50, 'a'));

    r = load(f200);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.bytes_read, 200u);
    EXPECT_EQ(capacity, 200u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 200), std::string(200, 'c'));
    EXPECT_EQ(r.diagnostics, "");

    // Two buffers in all: one of 100 bytes, one of 200.
    EXPECT_EQ(tool_alloc_fail_at(0), 2);
}

TEST_F(LoadFile, EmptyFileWhileTheBufferIsNull)
{
    std::string empty = scratch.file("empty", 0);
    Loaded r = load(empty);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 0u);
    EXPECT_EQ(r.bytes_read, 0u);
    EXPECT_EQ(r.diagnostics, "");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0u);

    std::string small = scratch.file("small", 3);
    EXPECT_EQ(load(small).status, LOAD_OK);
    EXPECT_EQ(capacity, 3u);
}

// The first three failures leave the buffer as it was.
TEST_F(LoadFile, UnreachableFilesAreReportedByFullPath)
{
    ASSERT_EQ(load(scratch.file("f100", 100)).status, LOAD_OK);
    unsigned char *before = buffer;

    std::string missing = scratch.path("missing.bin");
    Loaded r = load(missing);
    EXPECT_EQ(r.status, LOAD_NO_ATTRIBUTES);
    expect_system_message(r.diagnostics, missing, "Can't open file", ENOENT);

    // A folder has attributes but cannot be opened as a file.
    std::string folder = scratch.dir("folder");
    r = load(folder);
    EXPECT_EQ(r.status, LOAD_NOT_OPENED);
    expect_system_message(r.diagnostics, folder, "Can't read from file", EISDIR);

    EXPECT_EQ(buffer, before);
    EXPECT_EQ(capacity, 100u);
}

// 4 GiB is refused by its size alone: the file is never opened. One byte
// less passes the size test; an injected allocation failure then stops the
// load before 4 GiB are read, and shows the size printed unsigned.
TEST_F(LoadFile, SizeLimitIsTestedBeforeOpening)
{
    std::string big = scratch.path("big");
    if (!make_sized_file(big, 4294967296u))
        GTEST_SKIP() << "the file system refuses a file of 4 GiB";

#ifdef _WIN32
    // Held open alone by the test: opening it again would fail.
    PlatformFile held;
    ASSERT_EQ(platform_open_read(big.c_str(), &held), 0);
    Loaded r = load(big);
    platform_close(held);
#else
    // Any open of the file would show as an event on this watch.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, big.c_str(), IN_OPEN), 0);
    Loaded r = load(big);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the file was opened";
    // The watch does see an open.
    PlatformFile probe;
    ASSERT_EQ(platform_open_read(big.c_str(), &probe), 0);
    platform_close(probe);
    EXPECT_GT(read(watch, events, sizeof events), 0);
    close(watch);
#endif
    EXPECT_EQ(r.status, LOAD_TOO_BIG);
    EXPECT_EQ(r.diagnostics, big + " : File too big\n");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0u);

    std::string largest = scratch.path("largest");
    ASSERT_TRUE(make_sized_file(largest, 4294967295u));
    tool_alloc_fail_at(1);
    r = load(largest);
    tool_alloc_fail_at(0);
    EXPECT_EQ(r.status, LOAD_NO_MEMORY);
    EXPECT_EQ(r.diagnostics, "Out of Memory: Can't allocate 4294967295 bytes\n");
}

TEST_F(LoadFile, FailedAllocationLeavesNoBufferAndTheNextFileLoads)
{
    ASSERT_EQ(load(scratch.file("f100", 100)).status, LOAD_OK);

    tool_alloc_fail_at(1);
    Loaded r = load(scratch.file("f200", 200));
    tool_alloc_fail_at(0);
    EXPECT_EQ(r.status, LOAD_NO_MEMORY);
    EXPECT_EQ(r.diagnostics, "Out of Memory: Can't allocate 200 bytes\n");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0u);

    // The failed file was closed: it can be opened alone again.
    PlatformFile again;
    ASSERT_EQ(platform_open_read(scratch.path("f200").c_str(), &again), 0);
    platform_close(again);

    r = load(scratch.file("f50", 50, 'z'));
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.bytes_read, 50u);
    EXPECT_EQ(capacity, 50u);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 50), std::string(50, 'z'));
}

namespace {

// Random bytes from a fixed seed, size of them.
std::vector<unsigned char> random_bytes(size_t size)
{
    std::mt19937 gen(0x10AD);
    std::vector<unsigned char> bytes(size);
    for (unsigned char &b : bytes)
        b = static_cast<unsigned char>(gen());
    return bytes;
}

std::string write_bytes(const ScratchDir &scratch, const char *name, const std::vector<unsigned char> &bytes)
{
    std::string path = scratch.path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

void put(std::vector<unsigned char> *bytes, int64_t at, const std::vector<unsigned char> &what)
{
    std::copy(what.begin(), what.end(), bytes->begin() + at);
}

std::vector<unsigned char> marker_bytes()
{
    return std::vector<unsigned char>(block_marker(), block_marker() + BLOCK_MARKER_SIZE);
}

// A file of three pieces and some, so that markers can sit on both sides of
// the borders between the pieces the loader reads.
constexpr int64_t PIECES_SIZE = 3 * int64_t{ LOAD_PIECE } + 1000;

struct MarkerPlaceCase {
    const char *name;
    int64_t at; // where the marker begins; -1 for none
};

const MarkerPlaceCase marker_place_cases[] = {
    { "only the late marker", -1 },
    { "at the start", 0 },
    { "inside the first piece", 5000 },
    { "ending at the first border", LOAD_PIECE - BLOCK_MARKER_SIZE },
    { "across the first border", LOAD_PIECE - 8 },
    { "one byte over the first border", LOAD_PIECE - BLOCK_MARKER_SIZE + 1 },
    { "beginning at the second border", 2 * int64_t{ LOAD_PIECE } },
    { "ending at the end of the file", PIECES_SIZE - BLOCK_MARKER_SIZE },
};

} // namespace

// Searching while reading changes nothing that is read, and finds the first
// marker where a search of the whole file does, wherever it lies against
// the borders of the pieces; with the size given by the expansion too.
TEST_F(LoadFile, SearchWhileReadingAgreesWithThePlainLoad)
{
    for (const MarkerPlaceCase &c : marker_place_cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = random_bytes(PIECES_SIZE);
        if (c.at >= 0)
            put(&bytes, c.at, marker_bytes());
        // A second marker later must not be taken for the first.
        put(&bytes, PIECES_SIZE - 40, marker_bytes());
        std::string path = write_bytes(scratch, "pieces.bin", bytes);
        std::vector<int64_t> all = naive_find_all(block_marker(), BLOCK_MARKER_SIZE, bytes.data(), PIECES_SIZE);
        ASSERT_FALSE(all.empty());

        Loaded plain = load(path);
        ASSERT_EQ(plain.status, LOAD_OK);
        const std::vector<unsigned char> plain_bytes(buffer, buffer + plain.bytes_read);
        EXPECT_TRUE(plain_bytes == bytes);

        for (int64_t known : { int64_t{ -1 }, PIECES_SIZE }) {
            SCOPED_TRACE(known < 0 ? "size looked up" : "size known");
            LoadAsk ask = { known, true, false };
            Loaded searched = load(path, ask);
            ASSERT_EQ(searched.status, LOAD_OK);
            EXPECT_EQ(searched.file_size, plain.file_size);
            EXPECT_EQ(searched.bytes_read, plain.bytes_read);
            EXPECT_TRUE(std::vector<unsigned char>(buffer, buffer + searched.bytes_read) == bytes);
            EXPECT_EQ(searched.diagnostics, "");
            EXPECT_EQ(marker_watch_clear_before(&marker, searched.bytes_read), all[0]);
        }
    }

    // Without a marker the whole data is clear of one.
    std::string none = scratch.file("none.bin", LOAD_PIECE + 10, 'q');
    LoadAsk ask = { -1, true, false };
    ASSERT_EQ(load(none, ask).status, LOAD_OK);
    EXPECT_EQ(marker_watch_clear_before(&marker, LOAD_PIECE + 10), int64_t{ LOAD_PIECE } + 10);
}

namespace {

// How the file of a case is laid out, over random bytes.
struct FirstBlockCase {
    const char *name;
    int64_t block_at;   // where a good block begins; -1 for none
    int64_t decoy_at;   // where a candidate with a wrong magic begins; -1 for none
    uint32_t info_vers; // the good block's format version as written
    bool stops_early;   // the read may leave out the rest
    int64_t short_at = -1; // where a version-1 block begins, written last; -1 for none
};

const FirstBlockCase first_block_cases[] = {
    { "a block at the start", 0, -1, 4, true },
    { "a block across a border", LOAD_PIECE - 300, -1, 4, true },
    { "a block in the last piece", 3 * int64_t{ LOAD_PIECE } + 10, -1, 4, false },
    { "an unsupported block first", 1000, -1, 5, true },
    // The candidate that is turned down makes the loader read on.
    { "a wrong magic before a block", LOAD_PIECE + 500, 200, 4, false },
    { "a block cut off by the end", PIECES_SIZE - 300, -1, 4, false },
    { "no block at all", -1, -1, 4, false },
    // A block that runs past the first piece, and a shorter one inside its
    // 640 bytes that the piece holds whole: the first piece alone would give
    // the shorter one, the file gives the longer one (whose header the
    // shorter one leaves as it is). The decoy before them makes the loader
    // try the first piece.
    { "a block across a border, a shorter one inside the piece", LOAD_PIECE - 630, 200, 4, false,
      LOAD_PIECE - 606 },
    // The same at the end of the file: the end cuts the longer one off.
    { "a block cut off by the end, a shorter one behind it", PIECES_SIZE - 630, -1, 4, false,
      PIECES_SIZE - 606 },
};

} // namespace

// When only the first block is wanted the read may stop once the bytes that
// have arrived decide it; the extraction over them gives what it gives over
// the whole file, for each way a file's first extraction can end.
TEST_F(LoadFile, FirstBlockOnlyGivesTheSameExtraction)
{
    for (const FirstBlockCase &c : first_block_cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = random_bytes(PIECES_SIZE);
        std::vector<unsigned char> block = write_block(sample_block(), BLOCK_LITTLE_ENDIAN);
        if (c.decoy_at >= 0) {
            std::vector<unsigned char> decoy = block;
            std::fill(decoy.begin(), decoy.begin() + 4, 0);
            put(&bytes, c.decoy_at, decoy);
        }
        if (c.block_at >= 0) {
            std::vector<unsigned char> good = block;
            good[4] = static_cast<unsigned char>(c.info_vers);
            if (c.block_at + static_cast<int64_t>(good.size()) > PIECES_SIZE)
                good.resize(static_cast<size_t>(PIECES_SIZE - c.block_at));
            put(&bytes, c.block_at, good);
        }
        if (c.short_at >= 0) {
            VersionInfoBlock v1 = sample_block();
            v1.info_vers = 1;
            put(&bytes, c.short_at, write_block(v1, BLOCK_LITTLE_ENDIAN));
        }
        std::string path = write_bytes(scratch, "first.bin", bytes);

        Loaded plain = load(path);
        ASSERT_EQ(plain.status, LOAD_OK);
        VersionInfoBlock whole_block, early_block;
        memset(&whole_block, 0xAA, sizeof whole_block);
        memset(&early_block, 0xAA, sizeof early_block);
        int64_t whole = extract_block(buffer, plain.bytes_read, &whole_block);

        LoadAsk ask = { -1, true, true };
        Loaded early = load(path, ask);
        ASSERT_EQ(early.status, LOAD_OK);
        EXPECT_EQ(early.file_size, plain.file_size);
        EXPECT_EQ(early.bytes_read < plain.bytes_read, c.stops_early);
        int64_t part = extract_block_from(buffer, early.bytes_read, marker_watch_clear_before(&marker, early.bytes_read), &early_block);
        EXPECT_EQ(part, whole);
        EXPECT_EQ(memcmp(&early_block, &whole_block, sizeof whole_block), 0);
    }
}

// A size from the expansion spares the look-up, not the messages: a file
// gone since is told as gone, a folder in its place as a folder, and a size
// of 4 GiB is refused before anything is opened.
TEST_F(LoadFile, KnownSizeKeepsTheMessages)
{
    std::string missing = scratch.path("gone.bin");
    LoadAsk ask = { 10 };
    Loaded r = load(missing, ask);
    EXPECT_EQ(r.status, LOAD_NO_ATTRIBUTES);
    expect_system_message(r.diagnostics, missing, "Can't open file", ENOENT);

    std::string folder = scratch.dir("now_a_folder");
    ask = { 10 };
    r = load(folder, ask);
    EXPECT_EQ(r.status, LOAD_NOT_OPENED);
    expect_system_message(r.diagnostics, folder, "Can't read from file", EISDIR);

    std::string small = scratch.file("small.bin", 10);
    ask = { int64_t{ 1 } << 32 };
    r = load(small, ask);
    EXPECT_EQ(r.status, LOAD_TOO_BIG);
    EXPECT_EQ(r.diagnostics, small + " : File too big\n");

    // And an ordinary file loads as without the size.
    ask = { 10 };
    r = load(small, ask);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 10u);
    EXPECT_EQ(r.bytes_read, 10u);
    EXPECT_EQ(r.diagnostics, "");
}

namespace {

// The change the hook makes to a file between the size query and the read.
std::string change_path;
uint64_t change_to;

void change_before_open(const char *path)
{
    if (path == change_path)
        std::filesystem::resize_file(path, change_to);
}

struct ChangeCase {
    const char *name;
    uint64_t earlier;  // size of a file of 'o' loaded first (0: none)
    uint64_t size;     // the file's size when it is measured, all 'g'
    uint64_t changed;  // its size when it is read
};

const ChangeCase change_cases[] = {
    { "shrinks", 0, 1000, 300 },
    { "shrinks to nothing", 0, 1000, 0 },
    { "grows into a buffer of its first size", 0, 300, 1000 },
    { "grows inside a larger buffer", 2000, 300, 1000 },
    { "shrinks across pieces", 0, 2 * uint64_t{ LOAD_PIECE } + 5, LOAD_PIECE + 3 },
    { "grows past a piece", 0, LOAD_PIECE - 1, 3 * uint64_t{ LOAD_PIECE } },
};

} // namespace

// A file that changes between the size query and the read, whether the
// loader looks the size up itself or has it from the expansion: the loader
// asks for the size it was told, never more, and tells how much arrived.
// The buffer is exactly that size, so a read past it would show under
// AddressSanitizer; bytes past the read keep what was there.
TEST_F(LoadFile, FileChangesBetweenSizeAndRead)
{
    for (const ChangeCase &c : change_cases) {
        for (bool known : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (known ? ", size known" : ", size looked up"));
            tool_free(run.buffer.bytes);
            run.buffer = FileBuffer{};
            if (c.earlier) {
                ASSERT_EQ(load(scratch.file("earlier", c.earlier, 'o')).status, LOAD_OK);
            }

            change_path = scratch.file("changing", c.size, 'g');
            change_to = c.changed;
            const LoadAsk ask = { known ? static_cast<int64_t>(c.size) : -1 };
            platform_before_open = change_before_open;
            Loaded r = load(change_path, ask);
            platform_before_open = nullptr;

            EXPECT_EQ(r.status, LOAD_OK);
            EXPECT_EQ(r.diagnostics, "");
            EXPECT_EQ(r.file_size, c.size);
            const uint64_t arrived = c.changed < c.size ? c.changed : c.size;
            EXPECT_EQ(r.bytes_read, arrived);
            const uint64_t held = c.earlier > c.size ? c.earlier : c.size;
            ASSERT_EQ(capacity, held);
            const std::string want =
                std::string(arrived, 'g') + std::string(c.earlier > arrived ? c.earlier - arrived : 0, 'o');
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), want.size()), want);
        }
    }
}

#ifdef _WIN32

// Share mode 0 on both sides: a file that someone holds open has readable
// attributes but cannot be opened.
TEST_F(LoadFile, FileHeldOpenCannotBeRead)
{
    std::string path = scratch.file("held.bin", 10);
    PlatformFile held;
    ASSERT_EQ(platform_open_read(path.c_str(), &held), 0);
    Loaded r = load(path);
    platform_close(held);
    EXPECT_EQ(r.status, LOAD_NOT_OPENED);
    expect_system_message(r.diagnostics, path, "Can't read from file");

    EXPECT_EQ(load(path).status, LOAD_OK);
}

#else

// Files that are not regular files give a result at once: the size that
// stat reports (0) is loaded, or the open is refused.
TEST_F(LoadFile, SpecialFilesNeverWait)
{
    // A FIFO without a writer: a blocking open would wait for one forever.
    std::string fifo = scratch.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Loaded r = load(fifo);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 0u);
    EXPECT_EQ(r.bytes_read, 0u);
    EXPECT_EQ(r.diagnostics, "");

    r = load("/dev/null");
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 0u);
    EXPECT_EQ(r.bytes_read, 0u);

    // A socket cannot be opened at all.
    std::string socket_path = scratch.path("sock");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    r = load(socket_path);
    close(s);
    EXPECT_EQ(r.status, LOAD_NOT_OPENED);
    expect_system_message(r.diagnostics, socket_path, "Can't read from file", ENXIO);
}

#endif
