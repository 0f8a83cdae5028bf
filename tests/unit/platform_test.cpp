// The Linux platform layer: what its directory search matches and in which
// order, reads that never wait, and memory asked for ahead of a read. Windows gives these through its own
// kernel functions, whose matching rules are its own.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/scratch_dir.h"

namespace {

// Every match of pattern, in the order given, joined by "|"; a folder ends
// in "/".
std::string find_all(const std::string &pattern)
{
    PlatformSearch search;
    PlatformFound found;
    std::string all;
    if (platform_find_first(pattern.c_str(), &search, &found) != 0)
        return all;
    do {
        if (!all.empty())
            all += "|";
        all += found.name;
        if (found.attributes & PLATFORM_ATTR_DIRECTORY)
            all += "/";
    } while (platform_find_next(&search, &found) == 0);
    // Past the end it stays past the end.
    EXPECT_NE(platform_find_next(&search, &found), 0);
    platform_find_close(&search);
    return all;
}

struct MatchCase {
    const char *pattern;
    const char *expected;
};

// In a folder holding the files a.bin ab.bin b.bin B.bin a.bin.bak .dot.bin
// abc caf\xc3\xa9.bin and the folder dir.bin:
const MatchCase match_cases[] = {
    // Sorted by name in byte order: upper case first, high bytes last.
    { "*.bin", ".dot.bin|B.bin|a.bin|ab.bin|b.bin|caf\xc3\xa9.bin|dir.bin/" },
    { "?.bin", "B.bin|a.bin|b.bin" },
    { "a*", "a.bin|a.bin.bak|ab.bin|abc" },
    { "*c", "abc" },
    { "a*b*n", "a.bin|ab.bin" },
    { "**.bak", "a.bin.bak" },
    { "caf?.bin", "" }, // "?" stands for one byte, not one character
    { "caf??.bin", "caf\xc3\xa9.bin" },
    // "." and ".." are folders too.
    { "*", "./|../|.dot.bin|B.bin|a.bin|a.bin.bak|ab.bin|abc|b.bin|caf\xc3\xa9.bin|dir.bin/" },
    // Case counts.
    { "*.BIN", "" },
    { "A*", "" },
    // No wildcard: the name itself.
    { "abc", "abc" },
    { "ab", "" },
};

} // namespace

TEST(PlatformFind, MatchesTheLastComponentInByteOrder)
{
    ScratchDir scratch;
    for (const char *name : { "a.bin", "ab.bin", "b.bin", "B.bin", "a.bin.bak", ".dot.bin", "abc", "caf\xc3\xa9.bin" })
        scratch.file(name, 1);
    scratch.dir("dir.bin");
    std::string root = scratch.root().string();

    for (const MatchCase &c : match_cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(find_all(root + "/" + c.pattern), c.expected);
    }

    // A backslash separates as well, as it does for the directory part.
    EXPECT_EQ(find_all(root + "\\?.bin"), "B.bin|a.bin|b.bin");
    // Wildcards only in the last component.
    EXPECT_EQ(find_all(scratch.root().parent_path().string() + "/*/abc"), "");
}

// A FIFO opens without a writer, and a read of more than it holds returns
// what is there instead of waiting for the rest.
TEST(PlatformRead, FifoGivesWhatItHolds)
{
    ScratchDir scratch;
    std::string fifo = scratch.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PlatformFile file;
    ASSERT_EQ(platform_open_read(fifo.c_str(), &file), 0);
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "0123456789", 10), 10);

    char buffer[100];
    uint32_t delivered = 12345;
    EXPECT_EQ(platform_read(file, buffer, sizeof buffer, &delivered), -1);
    EXPECT_EQ(delivered, 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    close(writer);
    EXPECT_EQ(platform_close(file), 0);
}

// Asking for the pages of memory ahead of a read leaves what it holds as it
// was, wherever the range begins and ends within its pages.
TEST(PlatformPrefault, KeepsTheContents)
{
    std::vector<unsigned char> memory(5 * 4096 + 123);
    for (size_t i = 0; i < memory.size(); i++)
        memory[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::vector<unsigned char> before = memory;
    // 0, or -1 on a kernel without the request: the contents stay either way.
    int result = platform_prefault(memory.data() + 5, memory.size() - 10);
    EXPECT_TRUE(result == 0 || result == -1);
    EXPECT_TRUE(memory == before);
}

#endif
