// Input expansion: the directory part of a pattern, plain paths, patterns,
// the room limit and failed allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "block/block.h"
#include "cli/cli.h"
#include "platform/platform.h"
#include "tests/support/capture.h"
#include "tests/unit/scratch_dir.h"

namespace {

struct DirectoryPartCase {
    const char *pattern;
    size_t size; // 0: the pattern's length plus one, as the expansion passes
    const char *expected;
};

const DirectoryPartCase directory_part_cases[] = {
    { "*.bin", 0, "." },
    { "", 2, "." },
    { "C:*.bin", 0, "." },
    { "data/fw/*.bin", 0, "data/fw" },
    { "data\\fw\\*.bin", 0, "data\\fw" },
    { "C:\\fw\\*.exe", 0, "C:\\fw" },
    // Either separator counts; the part keeps the others as written.
    { "data/fw\\*.bin", 0, "data/fw" },
    { "data\\fw/*.bin", 0, "data\\fw" },
    { "a//*.bin", 0, "a/" },
    // A pattern at the root keeps its separator.
    { "/*.bin", 0, "/" },
    { "\\*.bin", 0, "\\" },
    { "//*.bin", 0, "/" },
    // A short buffer: only its first size - 1 characters are looked at.
    { "data/fw/*.bin", 6, "data" },
    { "data/fw/*.bin", 5, "." },
    { "/fw/*.bin", 2, "/" },
};

} // namespace

TEST(DirectoryPart, SeparatorsAndBufferSize)
{
    for (const DirectoryPartCase &c : directory_part_cases) {
        SCOPED_TRACE(c.pattern);
        size_t size = c.size ? c.size : strlen(c.pattern) + 1;
        // Bytes past the buffer's end must stay as they are.
        char dst[64];
        memset(dst, '#', sizeof dst);
        int len = directory_part(dst, size, c.pattern);
        EXPECT_STREQ(dst, c.expected);
        EXPECT_EQ(len, static_cast<int>(strlen(c.expected)));
        for (size_t i = size; i < sizeof dst; i++)
            ASSERT_EQ(dst[i], '#') << "written past the buffer at " << i;
    }
}

namespace {

// The folder the expansion tests run in:
//   a.bin b.bin c.bin/ (a folder)
//   data/fw/a.bin data/fw/b.bin data/fw/notes.txt data/fw/sub.bin/
//   five/1.dat .. five/5.dat    ten/0.dat .. ten/9.dat
class ExpandInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch.file("a.bin", 10);
        scratch.file("b.bin", 10);
        scratch.dir("c.bin");
        scratch.file("data/fw/a.bin", 10);
        scratch.file("data/fw/b.bin", 10);
        scratch.file("data/fw/notes.txt", 10);
        scratch.dir("data/fw/sub.bin");
        for (char c = '1'; c <= '5'; c++)
            scratch.file((std::string("five/") + c + ".dat").c_str(), 1);
        for (char c = '0'; c <= '9'; c++)
            scratch.file((std::string("ten/") + c + ".dat").c_str(), 1);
        cwd = new InDirectory(scratch.root());
    }
    void TearDown() override { delete cwd; }

    // Expands arg with the given room and returns the listed texts, in the
    // order written. Stores the losses in *lost and the diagnostics in *err
    // when given; otherwise fails the test if anything is lost or printed.
    static std::vector<std::string> expand(const char *arg, int room = INPUT_LIST_SLOTS, int *lost = nullptr,
                                           std::string *err = nullptr)
    {
        static char *slots[INPUT_LIST_SLOTS];
        int n = 0, losses = 0;
        std::string diagnostics;
        std::string out = capture_stdout(
            [&] { diagnostics = capture_stderr([&] { n = expand_input(arg, slots, room, &losses); }); });
        EXPECT_EQ(out, "");
        if (lost)
            *lost = losses;
        else
            EXPECT_EQ(losses, 0);
        if (err)
            *err = diagnostics;
        else
            EXPECT_EQ(diagnostics, "");
        std::vector<std::string> listed;
        for (int i = 0; i < n; i++) {
            listed.push_back(slots[i]);
            tool_free(slots[i]);
        }
        return listed;
    }

    ScratchDir scratch;
    InDirectory *cwd = nullptr;
};

// The path a pattern's match is listed as.
std::string joined(const char *dir, const char *name)
{
    return std::string(dir) + PLATFORM_JOIN_SEPARATOR + name;
}

// Matches in the order that the search gives them: sorted by name on Linux,
// where that order is promised; on Windows the file system decides, so the
// tests sort before comparing.
std::vector<std::string> search_order(std::vector<std::string> listed)
{
#ifdef _WIN32
    std::sort(listed.begin(), listed.end());
#endif
    return listed;
}

struct PlainCase {
    const char *name;
    const char *arg;
    bool listed;
};

const PlainCase plain_cases[] = {
    { "an existing file", "a.bin", true },
    { "a path as written, not normalised", "data//fw/./a.bin", true },
    { "a file inside a folder", "data/fw/notes.txt", true },
    // Unreadable attributes: listed, so that loading it reports it.
    { "a missing file", "missing.bin", true },
    { "a file in a missing folder", "nowhere/a.bin", true },
    { "the empty text", "", true },
    // Folders are dropped without a word.
    { "a folder", "c.bin", false },
    { "a folder with a trailing separator", "data/fw/", false },
    { "the current folder", ".", false },
};

} // namespace

TEST_F(ExpandInput, PlainPathsAreListedUnchangedUnlessFolders)
{
    for (const PlainCase &c : plain_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> listed = expand(c.arg);
        if (c.listed)
            EXPECT_EQ(listed, std::vector<std::string>{ c.arg });
        else
            EXPECT_TRUE(listed.empty());
    }
}

TEST_F(ExpandInput, PatternListsFilesBesideFolders)
{
    // c.bin is a folder and sub.bin too: neither is listed.
    EXPECT_EQ(search_order(expand("*.bin")), (std::vector<std::string>{ joined(".", "a.bin"), joined(".", "b.bin") }));
    EXPECT_EQ(search_order(expand("data/fw/*.bin")),
              (std::vector<std::string>{ joined("data/fw", "a.bin"), joined("data/fw", "b.bin") }));
    EXPECT_EQ(expand("data/fw/?otes.t?t"), std::vector<std::string>{ joined("data/fw", "notes.txt") });
#ifdef _WIN32
    EXPECT_EQ(search_order(expand("data\\fw\\*.bin")),
              (std::vector<std::string>{ "data\\fw\\a.bin", "data\\fw\\b.bin" }));
    // A drive without a separator searches that drive's current folder.
    std::string drive = scratch.root().root_name().string() + "*.bin";
    EXPECT_EQ(search_order(expand(drive.c_str())), (std::vector<std::string>{ ".\\a.bin", ".\\b.bin" }));
#endif
}

// The sizes that go with the listed paths to the loader: on Linux those
// that the attribute query and the directory search read anyway; Windows
// leaves them to the loader. A path whose attributes cannot be read has none.
TEST_F(ExpandInput, SizesGoWithTheListedPaths)
{
    scratch.file("sized/big.bin", 300);
    scratch.file("sized/small.bin", 7);
    char *slots[4];
    int64_t sizes[4] = { -2, -2, -2, -2 };
    int n = expand_input("sized/*.bin", slots, 4, nullptr, sizes);
    ASSERT_EQ(n, 2);
    n += expand_input("a.bin", slots + n, 4 - n, nullptr, sizes + n);
    n += expand_input("missing.bin", slots + n, 4 - n, nullptr, sizes + n);
    ASSERT_EQ(n, 4);
    std::vector<std::pair<std::string, int64_t>> listed;
    for (int i = 0; i < n; i++) {
        listed.emplace_back(slots[i], sizes[i]);
        tool_free(slots[i]);
    }
    std::sort(listed.begin(), listed.begin() + 2);
#ifdef _WIN32
    const int64_t big = -1, small = -1, a = -1;
#else
    const int64_t big = 300, small = 7, a = 10;
#endif
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, int64_t>>{ { joined("sized", "big.bin"), big },
                                                                     { joined("sized", "small.bin"), small },
                                                                     { "a.bin", a },
                                                                     { "missing.bin", -1 } }));
}

TEST_F(ExpandInput, PatternsMatchingNoFileListNothing)
{
    const char *patterns[] = {
        "*.none",      // no match at all
        "c*",          // only a folder
        "data/fw/s*",  // only a folder, in a folder
        "nowhere/*",   // a folder that is not there
        "d?ta/fw/a.bin", // the only wildcard in a folder's name
    };
    for (const char *p : patterns) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(expand(p).empty());
    }
}

TEST_F(ExpandInput, RoomLimitsTheEntries)
{
    EXPECT_TRUE(expand("a.bin", 0).empty());
    EXPECT_TRUE(expand("*.bin", 0).empty());
    EXPECT_TRUE(expand("*.bin", -1).empty());

    // Room for one of five matches: the first one that is not a folder; the
    // others are reported as left out.
    int lost = 0;
    std::vector<std::string> one = expand("five/*", 1, &lost);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(lost, INPUT_LOST_NO_ROOM);
    // Exactly enough room loses nothing, folders among the matches aside.
    EXPECT_EQ(expand("*.bin", 2).size(), 2u);
#ifdef _WIN32
    EXPECT_EQ(one[0].substr(0, 5), "five\\");
#else
    EXPECT_EQ(one[0], "five/1.dat");
#endif

    // 1020 entries listed, then a pattern that matches ten files: it adds
    // four and writes nothing past the 1024th slot.
    static char *slots[INPUT_LIST_SLOTS + 1];
    char sentinel[] = "untouched";
    slots[INPUT_LIST_SLOTS] = sentinel;
    lost = 0;
    int added = expand_input("ten/*.dat", slots + 1020, INPUT_LIST_SLOTS - 1020, &lost);
    EXPECT_EQ(added, 4);
    EXPECT_EQ(lost, INPUT_LOST_NO_ROOM);
    EXPECT_EQ(slots[INPUT_LIST_SLOTS], sentinel);
    const std::string prefix = joined("ten", "");
    for (int i = 1020; i < 1020 + added; i++) {
        EXPECT_EQ(std::string(slots[i]).compare(0, prefix.size(), prefix), 0) << slots[i];
        tool_free(slots[i]);
    }
}

// Each allocation of an expansion, made to fail in turn: the copy of a plain
// path drops that path; the directory part or the search's own memory drops
// the whole pattern; a joined path drops that one match, and the search goes
// on with the next. Every loss is reported.
TEST_F(ExpandInput, FailedAllocationDropsOnlyWhatItWasFor)
{
    int lost = 0;
    std::string err;
    tool_alloc_fail_at(1);
    EXPECT_TRUE(expand("a.bin", INPUT_LIST_SLOTS, &lost, &err).empty());
    tool_alloc_fail_at(0);
    EXPECT_EQ(lost, INPUT_LOST_NO_MEMORY);
    EXPECT_EQ(err, "Out of Memory: Can't allocate 6 bytes\n");

    const char *pattern = "five/*.dat";
    std::vector<std::string> all = search_order(expand(pattern));
    ASSERT_EQ(all.size(), 5u);
    tool_alloc_fail_at(0);
    expand(pattern);
    long allocations = tool_alloc_fail_at(0);

    int one_dropped = 0;
    for (long n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        tool_alloc_fail_at(n);
        lost = 0;
        std::vector<std::string> listed = search_order(expand(pattern, INPUT_LIST_SLOTS, &lost, &err));
        tool_alloc_fail_at(0);
        ASSERT_TRUE(listed.empty() || listed.size() == 4) << listed.size();
        // Whichever allocation it was, the loss is told: by its size for
        // the driver's own texts, by the pattern for the search's memory,
        // which on Linux the platform takes from the same allocator.
        EXPECT_EQ(lost, INPUT_LOST_NO_MEMORY);
        if (err != std::string("Out of memory when searching for files matching ") + pattern + "\n") {
            EXPECT_EQ(err.rfind("Out of Memory: Can't allocate ", 0), 0u) << err;
        }
        if (listed.size() == 4) {
            one_dropped++;
            // The other four, in their order.
            EXPECT_TRUE(std::includes(all.begin(), all.end(), listed.begin(), listed.end()));
        }
    }
    // One allocation per joined path.
    EXPECT_EQ(one_dropped, 5);
}

// A pattern at the root lists paths with one separator before the name.
TEST(ExpandInputAtRoot, SeparatorIsNotDoubled)
{
#ifdef _WIN32
    const char *pattern = "\\*";
#else
    const char *pattern = "/*";
#endif
    static char *slots[INPUT_LIST_SLOTS];
    int n = expand_input(pattern, slots, INPUT_LIST_SLOTS, nullptr);
    if (n == 0)
        GTEST_SKIP() << "the root holds no files";
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(slots[i]);
        EXPECT_EQ(slots[i][0], pattern[0]);
        EXPECT_NE(slots[i][1], pattern[0]);
        EXPECT_NE(platform_file_attributes(slots[i]), PLATFORM_ATTR_INVALID);
        tool_free(slots[i]);
    }
}
