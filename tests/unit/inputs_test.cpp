// Input expansion: plain paths, patterns, patterns that cannot be
// searched, the growing list and failed allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/base.h"
#include "base/base_detail.h"
#include "block/block.h"
#include "cli/cli_detail.h"
#include "platform/platform.h"
#include "tests/support/capture.h"
#include "tests/unit/scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif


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

    // Expands arg into an empty list and returns the listed texts, in the
    // order written. Stores the losses in *lost and the diagnostics in *err
    // when given; otherwise fails the test if anything is lost or printed.
    // Fails it as well when an entry is other than a file's path.
    static std::vector<std::string> expand(const char *arg, int *lost = nullptr, std::string *err = nullptr)
    {
        InputList list = {};
        int n = 0, losses = 0;
        std::string diagnostics;
        std::string out = capture_stdout(
            [&] { diagnostics = capture_stderr([&] { n = expand_input(arg, 0, &list, &losses); }); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(n, list.count);
        // The inputs as a run tells them: unchecked names checked.
        input_list_settle(&list, INT_MAX);
        if (lost)
            *lost = losses;
        else
            EXPECT_EQ(losses, 0);
        if (err)
            *err = diagnostics;
        else
            EXPECT_EQ(diagnostics, "");
        std::vector<std::string> listed;
        for (int i = 0; i < list.count; i++) {
            listed.push_back(list.entries[i].path);
            EXPECT_EQ(list.entries[i].search_error, nullptr) << list.entries[i].path;
            EXPECT_EQ(list.entries[i].shown, list.entries[i].path);
        }
        input_list_release(&list);
        return listed;
    }

    ScratchDir scratch;
    InDirectory *cwd = nullptr;
};

// The path a pattern's match is listed as.
std::string joined(const char *dir, const char *name)
{
    return std::string(dir) + PATH_JOIN_SEPARATOR + name;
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
    InputList list = {};
    EXPECT_EQ(expand_input("sized/*.bin", 0, &list, nullptr), 2);
    EXPECT_EQ(expand_input("a.bin", 0, &list, nullptr), 1);
    EXPECT_EQ(expand_input("missing.bin", 0, &list, nullptr), 1);
    input_list_settle(&list, INT_MAX);
    ASSERT_EQ(list.count, 4);
    std::vector<std::pair<std::string, int64_t>> listed;
    for (int i = 0; i < list.count; i++)
        listed.emplace_back(list.entries[i].path, list.entries[i].size);
    input_list_release(&list);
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

#ifndef _WIN32
// Linux lists plain names without looking at them (the open that reads one
// tells what it is); settling checks them from the start, dropping folders,
// until enough are known to be inputs, and leaves the rest unchecked.
TEST_F(ExpandInput, PlainNamesAreSettledFromTheStart)
{
    InputList list = {};
    for (const char *name : { "c.bin", "a.bin", "data/fw/", "missing.bin", "five", "b.bin", "c.bin" })
        EXPECT_EQ(expand_input(name, 0, &list, nullptr), 1) << name;
    for (int i = 0; i < list.count; i++) {
        EXPECT_TRUE(list.entries[i].unchecked);
        EXPECT_EQ(list.entries[i].size, -1);
    }
    input_list_settle(&list, 2);
    auto entries = [&list] {
        std::vector<std::tuple<std::string, int64_t, bool>> out;
        for (int i = 0; i < list.count; i++)
            out.emplace_back(list.entries[i].path, list.entries[i].size, list.entries[i].unchecked);
        return out;
    };
    using Entries = std::vector<std::tuple<std::string, int64_t, bool>>;
    EXPECT_EQ(entries(), (Entries{ { "a.bin", 10, false },
                                   { "missing.bin", -1, false },
                                   { "five", -1, true },
                                   { "b.bin", -1, true },
                                   { "c.bin", -1, true } }));
    // Settling on: the folders among the rest go, whatever their number.
    input_list_settle(&list, INT_MAX);
    EXPECT_EQ(entries(), (Entries{ { "a.bin", 10, false }, { "missing.bin", -1, false }, { "b.bin", 10, false } }));
    input_list_release(&list);
    // Folders alone settle to nothing.
    for (const char *name : { "c.bin", ".", "five" })
        expand_input(name, 0, &list, nullptr);
    input_list_settle(&list, 2);
    EXPECT_EQ(list.count, 0);
    input_list_release(&list);
}
#endif

// Only a folder that was searched and holds no matching file lists nothing.
TEST_F(ExpandInput, PatternsMatchingNoFileListNothing)
{
    const char *patterns[] = {
        "*.none",     // no match at all
        "c*",         // only a folder
        "data/fw/s*", // only a folder, in a folder
        "five/*.bin", // no match in a folder
    };
    for (const char *p : patterns) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(expand(p).empty());
    }
}

namespace {

// Patterns whose folder cannot be searched, and the error each gives on
// Linux. A wildcard in a folder's name is not expanded: that folder, as
// written, is missing.
struct UnsearchableCase {
    const char *name;
    std::string pattern;
    int error;
};

const UnsearchableCase unsearchable_cases[] = {
    { "a missing folder", "nowhere/*", ENOENT },
    { "a wildcard in a folder's name", "d?ta/fw/a.bin", ENOENT },
    { "a file taken for a folder", "a.bin/*", ENOTDIR },
    { "a folder name too long", std::string(300, 'n') + "/*.bin", ENAMETOOLONG },
};

} // namespace

// Such a pattern is listed as one entry, the pattern as written, with the
// system's text for the failure; nothing is printed yet, and nothing is
// lost.
TEST_F(ExpandInput, PatternsThatCannotBeSearchedAreListedWithTheirError)
{
    for (const UnsearchableCase &c : unsearchable_cases) {
        SCOPED_TRACE(c.name);
        InputList list = {};
        int lost = 0;
        std::string out, err;
        out = capture_stdout([&] {
            err = capture_stderr([&] { EXPECT_EQ(expand_input(c.pattern.c_str(), 0, &list, &lost), 1); });
        });
        EXPECT_EQ(out + err, "");
        EXPECT_EQ(lost, 0);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(list.entries[0].path, c.pattern);
        EXPECT_EQ(list.entries[0].size, -1);
        ASSERT_NE(list.entries[0].search_error, nullptr);
#ifndef _WIN32
        EXPECT_STREQ(list.entries[0].search_error, strerror(c.error));
#else
        EXPECT_STRNE(list.entries[0].search_error, "");
#endif
        input_list_release(&list);
    }
}

// A folder that is there but cannot be read, where the platform lets a
// test make one: root reads every folder.
TEST_F(ExpandInput, UnreadableFolderIsListedWithItsError)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are not Linux's";
#else
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a folder whatever its permissions";
    scratch.file("locked/a.bin", 10);
    ASSERT_EQ(chmod(scratch.path("locked").c_str(), 0), 0);
    InputList list = {};
    int lost = 0;
    EXPECT_EQ(expand_input("locked/*.bin", 0, &list, &lost), 1);
    chmod(scratch.path("locked").c_str(), 0755);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].path, "locked/*.bin");
    EXPECT_STREQ(list.entries[0].search_error, strerror(EACCES));
    input_list_release(&list);
#endif
}

// The list grows with its entries, however many there are, in the order of
// the arguments and of each pattern's matches.
TEST_F(ExpandInput, ListHasNoLimit)
{
    for (int i = 0; i < 1500; i++)
        scratch.file(("many/f" + std::to_string(10000 + i) + ".bin").c_str(), 1);
    InputList list = {};
    EXPECT_EQ(expand_input("a.bin", 0, &list, nullptr), 1);
    EXPECT_EQ(expand_input("many/*.bin", 0, &list, nullptr), 1500);
    EXPECT_EQ(expand_input("b.bin", 0, &list, nullptr), 1);
    ASSERT_EQ(list.count, 1502);
    EXPECT_GE(list.capacity, list.count);
    std::vector<std::string> matches;
    for (int i = 1; i <= 1500; i++)
        matches.push_back(list.entries[i].path);
    EXPECT_STREQ(list.entries[0].path, "a.bin");
    EXPECT_STREQ(list.entries[1501].path, "b.bin");
    std::vector<std::string> sorted = matches;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(search_order(matches), sorted);
    EXPECT_EQ(sorted.front(), joined("many", "f10000.bin"));
    EXPECT_EQ(sorted.back(), joined("many", "f11499.bin"));
    input_list_release(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.entries, nullptr);
}

// Plain names' attributes read ahead by several threads give the walk
// exactly the list it makes alone: the same paths in the same order, the
// same sizes, folders dropped, missing names kept; options, patterns and
// names the walk reaches out of step are read by the walk itself.
TEST_F(ExpandInput, AttributesReadAheadGiveTheSameList)
{
    std::vector<std::string> args = { "prog", "-c" };
    for (int i = 0; i < 300; i++) {
        const std::string name = "ahead/f" + std::to_string(i) + ".bin";
        if (i % 7 == 3)
            scratch.dir(name.c_str());
        else if (i % 11 != 5)
            scratch.file(name.c_str(), static_cast<size_t>(i));
        args.push_back(name); // i % 11 == 5: missing
        if (i == 150)
            args.push_back("five/*.dat");
    }
    args.push_back("a.bin");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    const int argc = static_cast<int>(argv.size());
    auto listed = [](const InputList &list) {
        std::vector<std::pair<std::string, int64_t>> out;
        for (int i = 0; i < list.count; i++)
            out.emplace_back(list.entries[i].path, list.entries[i].size);
        return out;
    };

    // The walk looks at plain names under -R alone, where Linux does not
    // leave them to the open (and with an empty folder for each folder,
    // the list is the same).
    RunSettings settings = {};
    settings.recursive = true;
    InputList alone = {};
    walk_inputs(argc, argv.data(), &settings, &alone, expand_input, nullptr);

    AttributesAhead ahead;
    attributes_ahead_read(argc, argv.data(), 4, &ahead);
    EXPECT_EQ(ahead.count, argc - 3); // all but the program, the option and the pattern
    InputList helped = {};
    helped.ahead = &ahead;
    walk_inputs(argc, argv.data(), &settings, &helped, expand_input, nullptr);
    EXPECT_EQ(ahead.next, ahead.count);
    attributes_ahead_release(&ahead);

    EXPECT_EQ(listed(helped), listed(alone));
    EXPECT_EQ(alone.count, 300 - 43 + 5 + 1); // 43 folders among the 300
    input_list_release(&alone);
    input_list_release(&helped);

    // Too few names, or one thread: nothing is read ahead.
    attributes_ahead_read(20, argv.data(), 4, &ahead);
    EXPECT_EQ(ahead.count, 0);
    attributes_ahead_read(argc, argv.data(), 1, &ahead);
    EXPECT_EQ(ahead.count, 0);
}

// Each allocation of an expansion, made to fail in turn: the copy of a plain
// path drops that path; the search's own memory drops the whole pattern; a
// joined path, or the list's growth for it, drops that one match, and the
// search goes on with the next. Every loss is reported.
TEST_F(ExpandInput, FailedAllocationDropsOnlyWhatItWasFor)
{
    int lost = 0;
    std::string err;
    tool_alloc_fail_at(1);
    EXPECT_TRUE(expand("a.bin", &lost, &err).empty());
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
        std::vector<std::string> listed = search_order(expand(pattern, &lost, &err));
        tool_alloc_fail_at(0);
        ASSERT_TRUE(listed.empty() || listed.size() == 4) << listed.size();
        // Whichever allocation it was, the loss is told: by its size for
        // the driver's own memory, by the pattern for the search's memory,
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
    // One allocation per joined path, and the list's first.
    EXPECT_EQ(one_dropped, 6);
}

// A pattern at the root lists paths with one separator before the name.
TEST(ExpandInputAtRoot, SeparatorIsNotDoubled)
{
#ifdef _WIN32
    const char *pattern = "\\*";
#else
    const char *pattern = "/*";
#endif
    InputList list = {};
    expand_input(pattern, 0, &list, nullptr);
    if (list.count == 0)
        GTEST_SKIP() << "the root holds no files";
    for (int i = 0; i < list.count; i++) {
        const char *path = list.entries[i].path;
        SCOPED_TRACE(path);
        EXPECT_EQ(path[0], pattern[0]);
        EXPECT_NE(path[1], pattern[0]);
        EXPECT_NE(platform_file_attributes(path), PLATFORM_ATTR_INVALID);
    }
    input_list_release(&list);
}

namespace {

// What one expansion listed: each entry's path, or for an input that could
// not be listed its path, its kind of failure and its reason.
std::vector<std::string> listed_entries(const InputList &list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count; i++) {
        const InputEntry &e = list.entries[i];
        std::string text = e.path;
        if (e.search_error)
            text += " !" + std::to_string(e.failure) + " " + e.search_error;
        out.push_back(text);
    }
    return out;
}

std::string joined(std::initializer_list<const char *> parts)
{
    std::string path;
    for (const char *p : parts) {
        if (!path.empty())
            path += PATH_JOIN_SEPARATOR;
        path += p;
    }
    return path;
}

} // namespace

// A walk lists every file below a folder in byte order at every level:
// bytes of 128 and above after ASCII, upper case before lower case (C.bin
// before a.bin: no two names differ in case alone, which Windows takes for
// one name), a
// folder's files at its place, dot names as any other name; "." and ".."
// never; a trailing separator not doubled.
TEST(WalkFolder, EveryFileBelowInByteOrder)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    scratch.file("t/b.bin", 1);
    scratch.file("t/C.bin", 1);
    scratch.file("t/a/z.bin", 1);
    scratch.file("t/a.bin", 1);
    scratch.file("t/.hidden", 1);
    scratch.file("t/a/deeper/x", 1);
    scratch.dir("t/empty");
#ifndef _WIN32
    // A name that is not UTF-8 is walked as its bytes are.
    scratch.file("t/\xff.bin", 1);
#endif
    InputList list = {};
    int lost = 0;
    EXPECT_EQ(walk_folder("t", &list, &lost), list.count);
    std::vector<std::string> want = { joined({ "t", ".hidden" }), joined({ "t", "C.bin" }),
                                      joined({ "t", "a", "deeper", "x" }), joined({ "t", "a", "z.bin" }),
                                      joined({ "t", "a.bin" }), joined({ "t", "b.bin" }) };
#ifndef _WIN32
    want.push_back("t/\xff.bin");
#endif
    EXPECT_EQ(listed_entries(list), want);
    EXPECT_EQ(lost, 0);
    input_list_release(&list);

    // "t/" is followed by the names directly.
    EXPECT_EQ(walk_folder("t/", &list, &lost), list.count);
    ASSERT_GT(list.count, 0);
    EXPECT_STREQ(list.entries[0].path, "t/.hidden");
    input_list_release(&list);
}

#ifndef _WIN32
// Links to folders are not followed, in a walk or as a pattern's match;
// a link to a file is a file; a folder named directly is walked even
// through a link, since it was named.
TEST(WalkFolder, LinksToFoldersAreNotFollowed)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    scratch.file("elsewhere/e.bin", 1);
    scratch.file("t/f.bin", 1);
    ASSERT_EQ(symlink("../elsewhere", scratch.path("t/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere/e.bin", scratch.path("t/filelink").c_str()), 0);
    ASSERT_EQ(symlink("t", scratch.path("named").c_str()), 0);
    // A link that loops would never end if it were followed.
    ASSERT_EQ(symlink(".", scratch.path("t/self").c_str()), 0);

    InputList list = {};
    EXPECT_EQ(expand_input("t", EXPAND_RECURSIVE, &list, nullptr), 2);
    EXPECT_EQ(listed_entries(list), (std::vector<std::string>{ "t/f.bin", "t/filelink" }));
    input_list_release(&list);
    EXPECT_EQ(expand_input("t/*", EXPAND_RECURSIVE, &list, nullptr), 2);
    EXPECT_EQ(listed_entries(list), (std::vector<std::string>{ "t/f.bin", "t/filelink" }));
    input_list_release(&list);
    EXPECT_EQ(expand_input("named", EXPAND_RECURSIVE, &list, nullptr), 2);
    EXPECT_EQ(listed_entries(list), (std::vector<std::string>{ "named/f.bin", "named/filelink" }));
    input_list_release(&list);
    // Without the flag a folder stays silent, as before.
    expand_input("t", 0, &list, nullptr);
    input_list_settle(&list, INT_MAX);
    EXPECT_EQ(list.count, 0);
    input_list_release(&list);
}
#endif

// Every allocation of a walk, made to fail in turn: what it was for is
// lost and said, nothing leaks, and the rest of the walk is listed.
TEST(WalkFolder, FailedAllocationsLoseOnlyWhatTheyWereFor)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    scratch.file("t/a.bin", 1);
    scratch.file("t/s/b.bin", 1);
    scratch.file("t/s/c.bin", 1);
    const long live = tool_alloc_live();
    tool_alloc_fail_at(0);
    InputList list = {};
    walk_folder("t", &list, nullptr);
    const long allocations = tool_alloc_fail_at(0);
    ASSERT_EQ(list.count, 3);
    input_list_release(&list);
    for (long n = 1; n <= allocations; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        int lost = 0;
        tool_alloc_fail_at(n);
        std::string err = capture_stderr([&] { walk_folder("t", &list, &lost); });
        tool_alloc_fail_at(0);
        EXPECT_LT(list.count, 3);
        EXPECT_EQ(lost, INPUT_LOST_NO_MEMORY);
        EXPECT_EQ(err.rfind("Out of ", 0), 0u) << err;
        input_list_release(&list);
        EXPECT_EQ(tool_alloc_live(), live);
    }
}

namespace {

// The names a list hands over, with the flags they came with.
std::vector<std::string> handed;

int record_name(const char *arg, int flags, InputList *, int *)
{
    handed.push_back(std::string(arg) + (flags & EXPAND_PLAIN ? "" : " (not plain)") +
                     (flags & EXPAND_RECURSIVE ? " (recursive)" : ""));
    return 0;
}

} // namespace

// A list of NUL-separated names: each name handed on as a plain path in
// order, an empty one listed as a failure with its number, the last name
// taken without its NUL, a name longer than a read of the list, and the
// failures of the list itself.
TEST(ExpandNameList, NamesInOrderAndEmptyNamesTold)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    const std::string long_name(10000, 'n');
    const std::string bytes = std::string("a.bin\0\0*.bin\0", 13) + long_name + std::string("\0\0line\nend", 10);
    std::ofstream(scratch.path("list"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    scratch.dir("folder");

    handed.clear();
    InputList list = {};
    int lost = 0;
    EXPECT_EQ(expand_name_list("list", EXPAND_RECURSIVE, &list, record_name, &lost), 2);
    EXPECT_EQ(handed, (std::vector<std::string>{ "a.bin (recursive)", "*.bin (recursive)", long_name + " (recursive)",
                                                 "line\nend (recursive)" }));
    EXPECT_EQ(listed_entries(list), (std::vector<std::string>{ "list !3 2", "list !3 5" }));
    input_list_release(&list);

    handed.clear();
    EXPECT_EQ(expand_name_list("folder", 0, &list, record_name, &lost), 1);
    EXPECT_EQ(expand_name_list("missing", 0, &list, record_name, &lost), 1);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(listed_entries(list), (std::vector<std::string>{ std::string("folder !2 ") + strerror(EISDIR),
                                                               std::string("missing !2 ") + strerror(ENOENT) }));
    input_list_release(&list);
    EXPECT_EQ(lost, 0);
}
