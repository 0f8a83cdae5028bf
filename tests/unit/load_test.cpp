// File loading: the reused buffer that grows up to a window, the windows
// and what they keep of each other, the size limit, every failure message,
// files that change before they are read, and files that are not regular
// files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/unit/scratch_dir.h"


namespace {

// What one load gave: the file read whole, window after window.
struct Loaded {
    int status;
    uint32_t file_size;
    uint32_t bytes_read;
    std::string bytes;
    std::string diagnostics;
};

class LoadFile : public ::testing::Test {
protected:
    void SetUp() override { run.settings.mode = MODE_NICE; }
    void TearDown() override { scan_run_release(&run); }

    // Opens path as the scan loop does, with the size the expansion learned
    // (-1: none), reads it window after window to its end, each window
    // beginning where the last one ended, and tells a failure as the scan
    // loop does, capturing what was written on the diagnostic channel.
    Loaded load(const std::string &path, int64_t known_size = -1)
    {
        Loaded r{ 0, 0, 0, "", "" };
        InputEntry entry = { const_cast<char *>(path.c_str()), path.c_str(), nullptr, known_size };
        r.diagnostics = capture_stderr([&] {
            LoadResult result;
            FileReader reader;
            r.status = reader_open(&reader, &run.buffer, &entry, &result);
            for (int64_t at = 0; r.status == LOAD_OK && at < reader.end; at = reader.at + reader.length) {
                r.status = reader_window(&reader, at, &result);
                if (r.status == LOAD_OK)
                    r.bytes.append(reinterpret_cast<const char *>(reader.data), static_cast<size_t>(reader.length));
                EXPECT_LE(reader.length, reader.capacity);
                EXPECT_EQ(reader.last, reader.at + reader.length >= reader.end);
            }
            reader_close(&reader);
            if (r.status != LOAD_OK)
                print_access_failure(&run, &entry, r.status, &result);
            r.file_size = result.size;
            r.bytes_read = static_cast<uint32_t>(reader.reached);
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

// The buffer grows to a file's size, and no further than a window, only
// when a file needs more; a file larger than a window arrives whole, window
// after window.
TEST_F(LoadFile, BufferGrowsOnlyForALargerFileUpToAWindow)
{
    std::string f100 = scratch.file("f100", 100, 'a');
    std::string f50 = scratch.file("f50", 50, 'b');
    std::string f200 = scratch.file("f200", 200, 'c');
    tool_alloc_fail_at(0);

    Loaded r = load(f100);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 100u);
    EXPECT_EQ(r.bytes_read, 100u);
    EXPECT_EQ(r.bytes, std::string(100, 'a'));
    EXPECT_EQ(capacity, 100u);

    // The smaller file reuses the buffer.
    unsigned char *first = buffer;
    r = load(f50);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, 50u);
    EXPECT_EQ(r.bytes, std::string(50, 'b'));
    EXPECT_EQ(buffer, first);
    EXPECT_EQ(capacity, 100u);

    r = load(f200);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.bytes, std::string(200, 'c'));
    EXPECT_EQ(capacity, 200u);
    EXPECT_EQ(r.diagnostics, "");
    // Two buffers in all: one of 100 bytes, one of 200.
    EXPECT_EQ(tool_alloc_fail_at(0), 2);

    std::vector<unsigned char> big(2 * size_t{ LOAD_WINDOW } + 1000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<unsigned char>(i * 7 + i / 251);
    std::string path = scratch.path("big");
    ASSERT_TRUE(write_whole(path, std::string(big.begin(), big.end())));
    r = load(path);
    EXPECT_EQ(r.status, LOAD_OK);
    EXPECT_EQ(r.file_size, big.size());
    EXPECT_EQ(r.bytes_read, big.size());
    EXPECT_TRUE(r.bytes == std::string(big.begin(), big.end()));
    EXPECT_EQ(capacity, LOAD_WINDOW);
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
// less passes the size test and is read in windows, so its size costs no
// memory: the buffer stays a window.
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
    InputEntry entry = { const_cast<char *>(largest.c_str()), largest.c_str(), nullptr, -1 };
    FileReader reader;
    LoadResult result;
    ASSERT_EQ(reader_open(&reader, &run.buffer, &entry, &result), LOAD_OK);
    EXPECT_EQ(result.size, 4294967295u);
    EXPECT_EQ(run.buffer.capacity, LOAD_WINDOW);
    // The last window ends at the file's end.
    ASSERT_EQ(reader_window(&reader, 4294967295 - 1000, &result), LOAD_OK);
    EXPECT_EQ(reader.length, 1000);
    EXPECT_TRUE(reader.last);
    reader_close(&reader);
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
    EXPECT_EQ(r.bytes, std::string(50, 'z'));
    EXPECT_EQ(capacity, 50u);

    // A file larger than a window asks for a window.
    tool_alloc_fail_at(1);
    r = load(scratch.file("large", size_t{ LOAD_WINDOW } + 1));
    tool_alloc_fail_at(0);
    EXPECT_EQ(r.status, LOAD_NO_MEMORY);
    EXPECT_EQ(r.diagnostics, "Out of Memory: Can't allocate " + std::to_string(LOAD_WINDOW) + " bytes\n");
}

// A window that begins inside the one at hand keeps the bytes they share
// and reads the rest; one that begins elsewhere is read whole.
TEST_F(LoadFile, WindowsKeepWhatTheyShare)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += static_cast<char>('a' + i % 23);
    std::string path = scratch.path("abc");
    ASSERT_TRUE(write_whole(path, text));
    run.buffer.window = 1000;
    InputEntry entry = { const_cast<char *>(path.c_str()), path.c_str(), nullptr, -1 };
    FileReader reader;
    LoadResult result;
    ASSERT_EQ(reader_open(&reader, &run.buffer, &entry, &result), LOAD_OK);
    EXPECT_EQ(run.buffer.capacity, 1000u);
    const struct {
        int64_t from, length;
        bool last;
    } steps[] = { { 0, 1000, false }, { 360, 1000, false }, { 1359, 1000, false }, { 2500, 500, true },
                  { 100, 1000, false }, { 3000, 0, true }, { 2999, 1, true } };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.from);
        ASSERT_EQ(reader_window(&reader, step.from, &result), LOAD_OK);
        EXPECT_EQ(reader.at, step.from);
        EXPECT_EQ(reader.length, step.length);
        EXPECT_EQ(reader.last, step.last);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(reader.data), static_cast<size_t>(reader.length)),
                  text.substr(static_cast<size_t>(step.from), static_cast<size_t>(step.length)));
    }
    EXPECT_EQ(reader.reached, 3000);
    reader_close(&reader);
}

// A size from the expansion spares the look-up, not the messages: a file
// gone since is told as gone, a folder in its place as a folder, and a size
// of 4 GiB is refused before anything is opened.
TEST_F(LoadFile, KnownSizeKeepsTheMessages)
{
    std::string missing = scratch.path("gone.bin");
    Loaded r = load(missing, 10);
    EXPECT_EQ(r.status, LOAD_NO_ATTRIBUTES);
    expect_system_message(r.diagnostics, missing, "Can't open file", ENOENT);

    std::string folder = scratch.dir("now_a_folder");
    r = load(folder, 10);
    EXPECT_EQ(r.status, LOAD_NOT_OPENED);
    expect_system_message(r.diagnostics, folder, "Can't read from file", EISDIR);

    std::string small = scratch.file("small.bin", 10);
    r = load(small, int64_t{ 1 } << 32);
    EXPECT_EQ(r.status, LOAD_TOO_BIG);
    EXPECT_EQ(r.diagnostics, small + " : File too big\n");

    // And an ordinary file loads as without the size.
    r = load(small, 10);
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
    uint64_t size;    // the file's size when it is measured, all 'g'
    uint64_t changed; // its size when it is read
};

const ChangeCase change_cases[] = {
    { "shrinks", 1000, 300 },
    { "shrinks to nothing", 1000, 0 },
    { "grows", 300, 1000 },
    { "shrinks across windows", 2 * uint64_t{ LOAD_WINDOW } + 5, LOAD_WINDOW + 3 },
    { "shrinks to a window's end", 2 * uint64_t{ LOAD_WINDOW } + 5, LOAD_WINDOW },
    { "grows past a window", LOAD_WINDOW - 1, 3 * uint64_t{ LOAD_WINDOW } },
};

} // namespace

// A file that changes between the size query and the read, whether the
// loader looks the size up itself or has it from the expansion: the loader
// asks for the size it was told, never more, and tells how much arrived.
// The buffer is at most that size, so a read past it would show under
// AddressSanitizer.
TEST_F(LoadFile, FileChangesBetweenSizeAndRead)
{
    for (const ChangeCase &c : change_cases) {
        for (bool known : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (known ? ", size known" : ", size looked up"));
            change_path = scratch.file("changing", c.size, 'g');
            change_to = c.changed;
            platform_before_open = change_before_open;
            Loaded r = load(change_path, known ? static_cast<int64_t>(c.size) : -1);
            platform_before_open = nullptr;

            EXPECT_EQ(r.status, LOAD_OK);
            EXPECT_EQ(r.diagnostics, "");
            EXPECT_EQ(r.file_size, c.size);
            const uint64_t arrived = c.changed < c.size ? c.changed : c.size;
            EXPECT_EQ(r.bytes_read, arrived);
            EXPECT_EQ(r.bytes, std::string(arrived, 'g'));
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
