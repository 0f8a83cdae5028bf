// Whole runs of the driver, as the tool makes them: with each of their
// allocations made to fail, with a file that shrinks while it is read, and
// with an output that takes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "base/base_detail.h"
#include "block/search_detail.h"
#include "cli/cli.h"
#include "platform/platform_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/unit/scratch_dir.h"


namespace {

// What one cli_run gave.
struct RunResult {
    int status;
    std::string out, err;
};

RunResult run_tool(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r{ 0, "", "" };
    r.out = capture_stdout([&] {
        r.err = capture_stderr([&] { r.status = cli_run(static_cast<int>(argv.size()) - 1, argv.data()); });
    });
    return r;
}

// Drops the shared searcher, which outlives a run, so that the next run
// makes every allocation a first run makes.
void release_everything()
{
    extract_forget_searcher();
}

// Writes a file of size bytes of filler with host-order blocks at the given
// offsets, each block of the given version group.
void write_with_blocks(const std::string &path, size_t size, std::vector<std::pair<size_t, uint32_t>> blocks)
{
    std::string bytes(size, 'x');
    for (const auto &at_group : blocks) {
        VersionInfoBlock b = sample_block();
        b.version_group = at_group.second;
        std::vector<unsigned char> block = write_block(b, BLOCK_LITTLE_ENDIAN);
        if (reinterpret_cast<const unsigned char *>(&b.magic)[0] != 0x04)
            block = write_block(b, BLOCK_BIG_ENDIAN);
        memcpy(&bytes[at_group.first], block.data(), block.size());
    }
    EXPECT_TRUE(write_whole(path, bytes)) << path;
}

} // namespace

// Every allocation of a whole run, made to fail in turn, over a small
// install folder: two plain files and a pattern that lists two more, each
// larger than the one before, so that each needs a new file buffer, and
// blocks of two version groups. Whatever fails, the run ends in order, frees
// or keeps what it should, and either loses nothing (the comparison's
// tables have a stand-in) or says what it lost, ends with 4 or 6, and still
// reports every other input.
TEST(CliRun, EachFailedAllocationIsToldAndLosesOnlyItsInput)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    scratch.dir("d");
    write_with_blocks(scratch.path("a.bin"), 700, { { 30, 0 } });
    write_with_blocks(scratch.path("b.bin"), 1400, { { 10, 0 }, { 700, 1 } });
    write_with_blocks(scratch.path("d/c.bin"), 2000, { { 1000, 0 } });
    write_with_blocks(scratch.path("d/e.bin"), 2100, { { 5, 1 } });
    const std::vector<std::string> args = { "voredavodi", "-ac", "a.bin", "b.bin", "d/*.bin" };
    // The report lines of each input argument begin with these names.
    const std::vector<std::vector<std::string>> names_of_argument = { { "a.bin" }, { "b.bin" }, { "c.bin", "e.bin" } };

    release_everything();
    const long live = tool_alloc_live();
    tool_alloc_fail_at(0);
    const RunResult clean = run_tool(args);
    const long allocations = tool_alloc_fail_at(0);
    release_everything();
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(lines_of(clean.out).size(), 5u);
    EXPECT_EQ(tool_alloc_live(), live);

    std::set<std::string> messages;
    for (long n = 1; n <= allocations; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        tool_alloc_fail_at(n);
        const RunResult r = run_tool(args);
        tool_alloc_fail_at(0);
        release_everything();
        EXPECT_EQ(tool_alloc_live(), live) << "a failed run left memory behind";
        if (r.status == clean.status && r.out == clean.out && r.err == clean.err)
            continue;

        EXPECT_TRUE(r.status == 4 || r.status == 6) << r.status << "\n" << r.err;
        // The message that tells the loss, before the summary.
        const std::vector<std::string> err = lines_of(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0].rfind("Out of ", 0), 0u) << r.err;
        for (const char *kind : { "Out of Memory: Can't allocate ", "Out of memory when processing file ",
                                  "Out of memory when searching for files matching " }) {
            if (err[0].rfind(kind, 0) == 0)
                messages.insert(kind);
        }

        // The report lines are the clean run's, in order, less some or all
        // of those of one input argument.
        const std::vector<std::string> want = lines_of(clean.out), got = lines_of(r.out);
        std::set<std::string> missing_names;
        size_t g = 0;
        for (const std::string &line : want) {
            if (g < got.size() && got[g] == line)
                g++;
            else
                missing_names.insert(line.substr(0, line.find(' ')));
        }
        EXPECT_EQ(g, got.size()) << "lines out of order or new:\n" << r.out;
        bool one_argument = missing_names.empty();
        for (const std::vector<std::string> &names : names_of_argument) {
            one_argument = one_argument || std::includes(names.begin(), names.end(), missing_names.begin(),
                                                         missing_names.end());
        }
        EXPECT_TRUE(one_argument) << r.out;
    }
    // Every kind of loss came up: a path text or the file buffer, the
    // searcher or a collected block, and on Linux the pattern's search.
    EXPECT_TRUE(messages.count("Out of Memory: Can't allocate "));
    EXPECT_TRUE(messages.count("Out of memory when processing file "));
#ifndef _WIN32
    EXPECT_TRUE(messages.count("Out of memory when searching for files matching "));
#endif
}

namespace {

// Whether text is one JSON value and nothing else but blanks, by a reader of
// RFC 8259's grammar that keeps nothing.
struct JsonReader {
    const std::string &s;
    size_t i = 0;

    void blanks()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
            i++;
    }
    bool literal(const char *word)
    {
        const size_t n = strlen(word);
        if (s.compare(i, n, word) != 0)
            return false;
        i += n;
        return true;
    }
    bool string()
    {
        if (!literal("\""))
            return false;
        while (i < s.size() && s[i] != '"') {
            if (static_cast<unsigned char>(s[i]) < 0x20)
                return false;
            if (s[i] == '\\') {
                i++;
                if (i < s.size() && s[i] == 'u')
                    i += 4;
            }
            i++;
        }
        return literal("\"");
    }
    bool number()
    {
        const size_t start = i;
        literal("-");
        while (i < s.size() && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e' ||
                                s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            i++;
        return i > start && isdigit(static_cast<unsigned char>(s[i - 1]));
    }
    bool value()
    {
        blanks();
        if (i >= s.size())
            return false;
        if (s[i] == '{' || s[i] == '[') {
            const char closer = s[i] == '{' ? '}' : ']';
            i++;
            blanks();
            if (literal(closer == '}' ? "}" : "]"))
                return true;
            for (;;) {
                blanks();
                if (closer == '}' && (!string() || (blanks(), !literal(":"))))
                    return false;
                if (!value())
                    return false;
                blanks();
                if (literal(","))
                    continue;
                return literal(closer == '}' ? "}" : "]");
            }
        }
        if (s[i] == '"')
            return string();
        return literal("true") || literal("false") || literal("null") || number();
    }
};

bool one_json_value(const std::string &text)
{
    JsonReader r{ text };
    if (!r.value())
        return false;
    r.blanks();
    return r.i == text.size();
}

} // namespace

// The JSON document is whole whatever allocation fails: it ends with the
// status the run returns, and a file that lost its search or a block for
// want of memory says so in its object.
TEST(CliRun, JsonDocumentIsWholeWhateverAllocationFails)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    scratch.dir("d");
    write_with_blocks(scratch.path("a.bin"), 700, { { 30, 0 } });
    write_with_blocks(scratch.path("b.bin"), 1400, { { 10, 0 }, { 700, 1 } });
    write_with_blocks(scratch.path("d/c.bin"), 2000, { { 1000, 0 } });
    const std::vector<std::string> args = { "voredavodi", "--json", "-a", "a.bin", "b.bin", "d/*.bin", "missing" };

    release_everything();
    tool_alloc_fail_at(0);
    const RunResult clean = run_tool(args);
    const long allocations = tool_alloc_fail_at(0);
    release_everything();
    ASSERT_EQ(clean.status, 4) << clean.err;
    ASSERT_TRUE(one_json_value(clean.out)) << clean.out;

    bool told_out_of_memory = false;
    for (long n = 1; n <= allocations; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        tool_alloc_fail_at(n);
        const RunResult r = run_tool(args);
        tool_alloc_fail_at(0);
        release_everything();
        EXPECT_TRUE(one_json_value(r.out)) << r.out;
        const std::string tail = "\"status\":" + std::to_string(r.status) + "\n}\n";
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        if (r.err.find("Out of memory when processing file ") != std::string::npos) {
            EXPECT_NE(r.out.find("\"kind\":\"out_of_memory\""), std::string::npos) << r.out;
            told_out_of_memory = true;
        }
    }
    EXPECT_TRUE(told_out_of_memory);
}

namespace {

// Sets the environment variable that caps the run's threads, or removes it
// (value null), for the life of the guard.
class ThreadsSetting {
public:
    explicit ThreadsSetting(const char *value) { set(value); }
    ~ThreadsSetting() { set(nullptr); }

private:
    static void set(const char *value)
    {
#ifdef _WIN32
        _putenv_s("VOREDAVODI_THREADS", value ? value : "");
#else
        if (value)
            setenv("VOREDAVODI_THREADS", value, 1);
        else
            unsetenv("VOREDAVODI_THREADS");
#endif
    }
};

// Writes a file of size bytes, all zero but for blocks at the given offsets
// (each the sample block of the given format version and byte order, its
// rel_candidate telling them apart), without writing the zeros where the
// file system can leave them out.
void write_sparse_with_blocks(const std::string &path, uint64_t size,
                              std::vector<std::pair<uint64_t, uint32_t>> blocks, BlockByteOrder order)
{
    {
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(path, size);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto &at_version : blocks) {
        VersionInfoBlock b = sample_block();
        b.info_vers = at_version.second;
        b.rel_candidate = static_cast<uint32_t>(at_version.first % 1000);
        const std::vector<unsigned char> bytes = write_block(b, order);
        out.seekp(static_cast<std::streamoff>(at_version.first));
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_TRUE(out.good()) << path;
}

} // namespace

// A run on several threads tells exactly what a run on one thread tells, in
// the same order, with the same exit status: over files with many blocks,
// missing, empty and unsupported ones, and large files searched in parts,
// whose first blocks lie across the parts' edges, beyond a part's reach,
// or at the end; whatever the options.
TEST(CliRun, ThreadsTellWhatOneThreadTells)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    std::vector<std::pair<size_t, uint32_t>> many;
    for (size_t k = 0; k < 20; k++)
        many.push_back({ 3 + 640 * k, k == 15 });
    write_with_blocks(scratch.path("many.bin"), 20 * 640 + 10, many);
    write_with_blocks(scratch.path("one.bin"), 5000, { { 4000, 1 } });
    write_with_blocks(scratch.path("none.bin"), 3000, {});
    scratch.file("empty.bin", 0);
    scratch.dir("folder");
    // The parts of a large file are SCAN_MAPPED_BYTES over the threads.
    constexpr uint64_t MIB = 1 << 20;
    write_sparse_with_blocks(scratch.path("large_edges.bin"), 9 * MIB,
                             { { 4 * MIB - 300, 4 }, { 4 * MIB + 10, 4 }, { 4 * MIB + 34, 1 } }, BLOCK_BIG_ENDIAN);
    write_sparse_with_blocks(scratch.path("large_late.bin"), 9 * MIB - 5, { { 9 * MIB - 645, 4 } }, BLOCK_LITTLE_ENDIAN);
    write_sparse_with_blocks(scratch.path("large_unsupported.bin"), 9 * MIB,
                             { { 2 * MIB + 100, 7 }, { 6 * MIB, 4 } }, BLOCK_LITTLE_ENDIAN);
    write_sparse_with_blocks(scratch.path("large_none.bin"), 8 * MIB + 1, {}, BLOCK_LITTLE_ENDIAN);
    const std::vector<std::string> inputs = { "large_edges.bin", "many.bin", "missing.bin", "empty.bin",
                                              "large_late.bin",  "one.bin",  "folder",      "large_unsupported.bin",
                                              "none.bin",        "large_none.bin", "*.bin" };
    for (const char *options : { "-c", "-a", "-v", "-ai", "-s", "-i" }) {
        SCOPED_TRACE(options);
        std::vector<std::string> args = { "voredavodi", options };
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult one, several;
        {
            ThreadsSetting setting("1");
            one = run_tool(args);
        }
        release_everything();
        {
            ThreadsSetting setting(nullptr);
            several = run_tool(args);
        }
        release_everything();
        EXPECT_EQ(several.status, one.status);
        EXPECT_EQ(several.out, one.out);
        EXPECT_EQ(several.err, one.err);
        EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n') > 5, true) << one.out;
    }
    // A single large file is searched in parts as well.
    RunResult one, several;
    {
        ThreadsSetting setting("1");
        one = run_tool({ "voredavodi", "large_edges.bin" });
    }
    several = run_tool({ "voredavodi", "large_edges.bin" });
    release_everything();
    EXPECT_EQ(several.out, one.out);
    EXPECT_EQ(several.err, one.err);
}

namespace {

const char *shrinking_path;

void shrink_before_open(const char *path)
{
    if (strcmp(path, shrinking_path) == 0)
        std::filesystem::resize_file(path, 700);
}

} // namespace

// A file that shrinks between the size query and the read is searched only
// as far as its bytes arrived: the block that an earlier file of the same
// size left at the same place in the reused buffer is not found again,
// whether the file is read whole (-v shows both counts), for its first block
// alone, or for all its blocks.
TEST(CliRun, ShrunkFileIsSearchedOnlyAsFarAsItArrived)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    for (const char *options : { "-sv", "-s", "-as" }) {
        SCOPED_TRACE(options);
        write_with_blocks(scratch.path("a.bin"), 1240, { { 600, 0 } });
        write_with_blocks(scratch.path("b.bin"), 1240, { { 600, 0 } });
        release_everything();
        shrinking_path = "b.bin";
        platform_before_open = shrink_before_open;
        const RunResult r = run_tool({ "voredavodi", options, "a.bin", "b.bin" });
        platform_before_open = nullptr;
        release_everything();

        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "b.bin : No version info found\n\nSome files contain no version info\n");
        const std::vector<std::string> out = lines_of(r.out);
        if (strcmp(options, "-sv") != 0) {
            EXPECT_EQ(out, std::vector<std::string>{ "R.2020.09.000128638" });
            continue;
        }
        ASSERT_EQ(out.size(), 4u) << r.out;
        EXPECT_EQ(out[1], "Filepath:   a.bin, size: 1240 Bytes, read 1240 Bytes, Version string found");
        EXPECT_EQ(out[3], "Filepath:   b.bin, size: 1240 Bytes, read 700 Bytes");
    }
}

#ifndef _WIN32

// Standard output that takes nothing (/dev/full): the run stops after the
// input during which a write failed, or before the summary when the report
// was still held, says so once with the system's text, and ends with 4;
// so does a run that prints only the help text.
TEST(CliRun, FailedWriteStopsTheRun)
{
    ScratchDir scratch;
    InDirectory cwd(scratch.root());
    write_with_blocks(scratch.path("a.bin"), 700, { { 30, 0 } });
    write_with_blocks(scratch.path("b.bin"), 10, {});
    write_with_blocks(scratch.path("c.bin"), 10, {});
    const std::string failed = std::string("Can't write the report (") + strerror(ENOSPC) + ")\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        // The diagnostic about b.bin flushes the report first: that fails,
        // and c.bin is never read.
        { { "-s", "a.bin", "b.bin", "c.bin" }, "b.bin : No version info found\n" + failed },
        // Nothing fails before the end: the summary never comes.
        { { "-s", "a.bin", "a.bin" }, failed },
        { { "-h" }, failed },
        { {}, failed },
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.begin(), "voredavodi");
        SCOPED_TRACE(args.size() > 1 ? args[1] + " " + std::to_string(args.size()) : "no arguments");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        FILE *full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        FILE *saved = stdout;
        stdout = full;
        int status = 0;
        const std::string err =
            capture_stderr([&] { status = cli_run(static_cast<int>(argv.size()) - 1, argv.data()); });
        stdout = saved;
        fclose(full);
        release_everything();
        EXPECT_EQ(status, 4);
        EXPECT_EQ(err, row.err);
    }
}

#endif
