// The stamper as a whole, through stamp_run: its help, the requests it
// refuses without touching a file, and round trips of random blocks through
// the reader and through the raw report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/base_detail.h"
#include "report/report.h"
#include "stamp/stamp_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/unit/scratch_dir.h"

namespace {


// Runs the stamper with args; its standard output and error go to *out and
// *err when given.
int run(const std::vector<std::string> &args, std::string *out = nullptr, std::string *err = nullptr)
{
    std::vector<std::string> copies = { "voredavodi-stamp" };
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    std::string o, e;
    e = capture_stderr([&] { o = capture_stdout([&] { status = stamp_run(static_cast<int>(copies.size()), argv.data()); }); });
    if (out)
        *out = o;
    if (err)
        *err = e;
    return status;
}

} // namespace

TEST(StampRun, HelpNamesEveryOptionAndKey)
{
    std::string out, err;
    EXPECT_EQ(run({ "--help" }, &out, &err), STAMP_EXIT_OK);
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(out.rfind("usage: voredavodi-stamp ", 0), 0u);
    for (const char *option : { "--from-raw FILE", "--from-git", "--build-facts", "--set KEY=VALUE", "--format N",
                                "--big-endian", "--output FILE", "--append FILE", "--emit-cpp FILE", "--symbol NAME",
                                "--help", "SOURCE_DATE_EPOCH" })
        EXPECT_NE(out.find(option), std::string::npos) << option;
    for (const BlockField &f : block_fields)
        EXPECT_NE(out.find("\n  " + std::string(f.key) + " "), std::string::npos) << f.key;

    // Without arguments the help shows too, but nothing was asked for.
    EXPECT_EQ(run({}, &out, &err), STAMP_EXIT_BAD_REQUEST);
    EXPECT_EQ(out.rfind("usage: voredavodi-stamp ", 0), 0u);
}

struct RefusalCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message; // a part of the message on standard error
};

// Every row runs with target.bin present and new.bin absent; neither may
// change. raw_v2.txt, raw_bad.txt and raw_twice.txt are prepared raw reports.
const RefusalCase refusal_cases[] = {
    // Values that do not fit their fields.
    { "unknown key", { "--set", "colour=red", "--append", "stamp_target.bin" }, 1, "unknown key \"colour\"" },
    { "text longer than its field", { "--set", "project_name=" + std::string(32, 'p'), "--output", "stamp_new.bin" },
      1, "project_name holds at most 31 characters, not 32" },
    { "number beyond 32 bits", { "--set", "build_year=4294967296", "--output", "stamp_new.bin" }, 1,
      "build_year takes a 32-bit number" },
    { "negative unsigned number", { "--set", "api_last_changed=-1", "--output", "stamp_new.bin" }, 1,
      "api_last_changed takes no negative number" },
    { "two-letter release type", { "--set", "rel_type=RR", "--output", "stamp_new.bin" }, 1,
      "rel_type takes one character or \\x and hexadecimal digits, not \"RR\"" },
    { "format version 5", { "--format", "5", "--output", "stamp_new.bin" }, 1,
      "--format: info_vers must be a format version from 1 to 4, not \"5\"" },
    { "format version 0 by key", { "--set", "info_vers=0", "--output", "stamp_new.bin" }, 1,
      "info_vers must be a format version from 1 to 4" },
    { "field the version lacks", { "--set", "rel_candidate=1", "--format", "3", "--append", "stamp_target.bin" }, 1,
      "--set: format version 3 has no rel_candidate (it comes with format version 4)" },
    { "raw field the version lacks", { "--from-raw", "stamp_raw_v2.txt", "--format", "1", "--output", "stamp_new.bin" },
      1, "stamp_raw_v2.txt:2: format version 1 has no build_sec" },
    // Raw reports that do not fit.
    { "malformed raw line", { "--from-raw", "stamp_raw_bad.txt", "--append", "stamp_target.bin" }, 1,
      "stamp_raw_bad.txt:2: not a line of a raw report" },
    { "raw report of two blocks", { "--from-raw", "stamp_raw_twice.txt", "--output", "stamp_new.bin" }, 1,
      "stamp_raw_twice.txt:3: info_vers appears a second time" },
    { "missing raw report", { "--from-raw", "stamp_absent.txt", "--output", "stamp_new.bin" }, 2,
      "cannot read the raw report stamp_absent.txt" },
    // Options that do not fit.
    { "unknown option", { "--colour", "--output", "stamp_new.bin" }, 1, "unknown option --colour" },
    { "option without its value", { "--output", "stamp_new.bin", "--set" }, 1, "--set needs a value" },
    { "a bare argument", { "stamp_target.bin", "--output", "stamp_new.bin" }, 1,
      "unexpected argument stamp_target.bin" },
    { "nothing to write", { "--set", "rel_type=R" }, 1, "nothing to write" },
    { "output given twice", { "--output", "stamp_new.bin", "--output", "stamp_new.bin" }, 1, "--output given twice" },
    { "one file for two outputs", { "--output", "stamp_target.bin", "--append", "stamp_target.bin" }, 1,
      "stamp_target.bin is named by two outputs" },
    { "C++ source without a symbol", { "--emit-cpp", "stamp_new.bin" }, 1, "--emit-cpp needs --symbol NAME" },
    { "symbol without C++ source", { "--symbol", "fw", "--output", "stamp_new.bin" }, 1,
      "--symbol needs --emit-cpp FILE" },
    { "symbol that is no identifier", { "--emit-cpp", "stamp_new.bin", "--symbol", "1fw" }, 1,
      "--symbol 1fw: not a C identifier" },
    { "symbol that is a keyword", { "--emit-cpp", "stamp_new.bin", "--symbol", "class" }, 1,
      "--symbol class: a keyword of C++, or a name that the generated source uses itself" },
    { "symbol that is an alternative token", { "--emit-cpp", "stamp_new.bin", "--symbol", "xor_eq" }, 1,
      "--symbol xor_eq: a keyword of C++" },
    { "symbol that the source defines", { "--emit-cpp", "stamp_new.bin", "--symbol", "VOREDAVODI_STAMP_KEEP" }, 1,
      "--symbol VOREDAVODI_STAMP_KEEP: a keyword of C++, or a name that the generated source uses itself" },
    { "symbol with a leading underscore", { "--emit-cpp", "stamp_new.bin", "--symbol", "_fw" }, 1,
      "--symbol _fw: reserved for the compiler and its library (a name that starts with _ or holds __)" },
    { "symbol with a double underscore", { "--emit-cpp", "stamp_new.bin", "--symbol", "fw__stamp" }, 1,
      "--symbol fw__stamp: reserved for the compiler and its library" },
    { "--replace without --append", { "--replace", "--output", "stamp_new.bin" }, 1, "--replace needs --append FILE" },
    // Dates the reader would show broken.
    { "month 13", { "--set", "rel_month=13", "--output", "stamp_new.bin" }, 1,
      "--set: rel_month takes a month from 0 to 12, not \"13\"" },
    { "a day before the first", { "--set", "build_day=-1", "--output", "stamp_new.bin" }, 1,
      "--set: build_day takes a day of the month from 0 to 31, not \"-1\"" },
    { "a second after the day", { "--set", "build_sec=86400", "--output", "stamp_new.bin" }, 1,
      "--set: build_sec takes seconds after midnight from 0 to 86399, not \"86400\"" },
    // Outputs that cannot be written, or are refused.
    { "append to a missing file", { "--append", "stamp_absent.bin" }, 2,
      "--append stamp_absent.bin: cannot read the file: it does not exist" },
    { "second output cannot be written", { "--append", "stamp_target.bin", "--output", "stamp_no_folder/x.bin" }, 2,
      "--output stamp_no_folder/x.bin: cannot write the file: " },
    { "a folder as the output", { "--output", "stamp_folder" }, 1,
      "--output stamp_folder: is a directory, not a regular file" },
    { "one file named two ways", { "--append", "stamp_target.bin", "--emit-cpp", "./stamp_target.bin", "--symbol",
      "fw" }, 1, "--append stamp_target.bin and --emit-cpp ./stamp_target.bin name the same file" },
    { "the raw report as the output", { "--from-raw", "stamp_raw_v2.txt", "--output", "./stamp_raw_v2.txt" }, 1,
      "--from-raw stamp_raw_v2.txt and --output ./stamp_raw_v2.txt name the same file" },
};

TEST(StampRun, RefusalsLeaveEveryFileAsItWas)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    const std::string raw_v2 = "info_vers\t2\nbuild_sec\t5\n";
    write_whole("stamp_raw_v2.txt", raw_v2);
    write_whole("stamp_raw_bad.txt", "info_vers\t2\nbuild_sec 5\n");
    write_whole("stamp_raw_twice.txt", "info_vers\t2\n\ninfo_vers\t2\n");
    std::filesystem::create_directory("stamp_folder");
    const std::vector<std::string> names = names_here();
    const std::string original = "original contents";
    for (const RefusalCase &c : refusal_cases) {
        SCOPED_TRACE(c.name);
        write_whole("stamp_target.bin", original);
        std::string out, err;
        EXPECT_EQ(run(c.args, &out, &err), c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.rfind("voredavodi-stamp: ", 0), 0u) << err;
        EXPECT_TRUE(out.empty()) << out;
        std::string data;
        ASSERT_TRUE(read_whole("stamp_target.bin", &data));
        EXPECT_EQ(data, original);
        ASSERT_TRUE(read_whole("stamp_raw_v2.txt", &data));
        EXPECT_EQ(data, raw_v2);
        std::vector<std::string> expected = names;
        expected.push_back("stamp_target.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_here(), expected);
    }
}

// Every allocation of a stamping run with a raw report and all three
// outputs, made to fail in turn: the run ends with status 2 and says that
// memory ran out, no target is written or changed, no temporary file stays
// behind, and nothing allocated is kept.
TEST(StampRun, EachFailedAllocationWritesNothing)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    // The reader's searcher, which --append uses, is built once and kept.
    ASSERT_NE(marker_searcher(), nullptr);
    const std::string original = "original contents";
    const std::vector<std::string> args = { "--from-raw", "stamp_sweep_raw.txt", "--output", "stamp_sweep.bin",
                                            "--append", "stamp_sweep_fw.bin", "--emit-cpp", "stamp_sweep.cpp",
                                            "--symbol", "fw_stamp" };
    const char *const written[] = { "stamp_sweep.bin", "stamp_sweep.cpp" };
    auto reset = [&] {
        write_whole("stamp_sweep_fw.bin", original);
        for (const char *path : written)
            remove(path);
    };
    write_whole("stamp_sweep_raw.txt", "info_vers\t3\nrevision\t4711\nversion_group\t1\n");
    reset();
    const long live = tool_alloc_live();
    tool_alloc_fail_at(0);
    ASSERT_EQ(run(args), STAMP_EXIT_OK);
    const long allocations = tool_alloc_fail_at(0);
    EXPECT_EQ(tool_alloc_live(), live);
    EXPECT_GE(allocations, 4) << "the report, its value, the copy of the file and the C++ source";

    for (long n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        reset();
        std::string out, err;
        tool_alloc_fail_at(n);
        const int status = run(args, &out, &err);
        tool_alloc_fail_at(0);
        EXPECT_EQ(status, STAMP_EXIT_FAILED);
        EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_EQ(tool_alloc_live(), live);
        std::string data;
        ASSERT_TRUE(read_whole("stamp_sweep_fw.bin", &data));
        EXPECT_EQ(data, original);
        EXPECT_EQ(names_here(), (std::vector<std::string>{ "stamp_sweep_fw.bin", "stamp_sweep_raw.txt" }));
    }
}

namespace {

// Random field values from a fixed seed, in the form a user would type them.
struct RandomBlock {
    VersionInfoBlock block;        // the record the reader should give back
    std::vector<std::string> args; // --set for every field the version holds
};

std::string random_text(std::mt19937 &rng, int size, bool location)
{
    // Printable characters. Spaces only in the URLs, where the raw report
    // writes them as "%20"; elsewhere it writes "_", which cannot be undone.
    // No "%" in the URLs, where "%20" would read as a space. A URL's spaces
    // take three characters in the report, which cuts values at 127.
    std::string text;
    int len = static_cast<int>(rng() % size);
    int report_len = 0;
    for (int i = 0; i < len; i++) {
        char c = static_cast<char>(33 + rng() % 94);
        if (location && c == '%')
            c = ' ';
        if (location && rng() % 8 == 0)
            c = ' ';
        report_len += c == ' ' ? 3 : 1;
        if (report_len > 127)
            break;
        text += c;
    }
    return text;
}

// The largest value that --set takes for a date or a time.
uint32_t largest_for_set(const char *key)
{
    static const struct {
        const char *key;
        uint32_t largest;
    } ranges[] = {
        { "last_changed_year", 9999 }, { "last_changed_month", 12 }, { "last_changed_day", 31 },
        { "build_year", 9999 },        { "build_month", 12 },        { "build_day", 31 },
        { "rel_year", 9999 },          { "rel_month", 12 },          { "build_sec", 86399 },
    };
    for (const auto &r : ranges) {
        if (strcmp(r.key, key) == 0)
            return r.largest;
    }
    return UINT32_MAX;
}

// Random values for every field of the version; with any_value also dates
// and times beyond what --set takes, as a raw report may hold them.
RandomBlock random_block(std::mt19937 &rng, uint32_t version, bool any_value = false)
{
    RandomBlock r;
    memset(&r.block, 0, sizeof r.block);
    r.block.magic = BLOCK_MAGIC;
    r.block.info_vers = version;
    memcpy(r.block.marker, block_marker(), BLOCK_MARKER_SIZE);
    r.args = { "--format", std::to_string(version) };
    unsigned char *record = reinterpret_cast<unsigned char *>(&r.block);
    for (const BlockField &f : block_fields) {
        if (f.since > version || strcmp(f.key, "info_vers") == 0)
            continue;
        char value[160];
        if (f.show == SHOW_TEXT) {
            bool location = strcmp(f.key, "repo_url") == 0 || strcmp(f.key, "repo_root") == 0;
            std::string text = random_text(rng, f.size, location);
            memcpy(record + f.offset, text.c_str(), text.size() + 1);
            snprintf(value, sizeof value, "%s", text.c_str());
        } else {
            // Small numbers as often as large ones.
            uint32_t v = rng() % 2 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 300);
            const uint32_t largest = largest_for_set(f.key);
            if (!any_value && v > largest)
                v %= largest + 1;
            memcpy(record + f.offset, &v, 4);
            if (f.show == SHOW_CHAR && v > 32 && v < 127)
                snprintf(value, sizeof value, "%c", static_cast<char>(v));
            else if (f.show == SHOW_CHAR)
                snprintf(value, sizeof value, "\\x%x", v);
            else if (f.show == SHOW_HEX || rng() % 4 == 0)
                snprintf(value, sizeof value, "0x%x", v);
            else if (f.show == SHOW_SIGNED)
                snprintf(value, sizeof value, "%d", static_cast<int>(v));
            else
                snprintf(value, sizeof value, "%u", v);
        }
        r.args.push_back("--set");
        r.args.push_back(std::string(f.key) + "=" + value);
    }
    return r;
}

} // namespace

// For random values, every format version and both byte orders: the stamped
// file reads back with extract_block as the record the values describe, and
// the raw report of what was read gives the same bytes through --from-raw.
TEST(StampRun, RoundTripsThroughTheReaderAndTheRawReport)
{
    std::mt19937 rng(20240321);
    for (int round = 0; round < 12; round++) {
        for (uint32_t version = 1; version <= 4; version++) {
            for (bool big : { false, true }) {
                RandomBlock r = random_block(rng, version);
                SCOPED_TRACE(testing::Message() << "round " << round << ", version " << version
                                                << (big ? ", big-endian" : ", little-endian"));
                std::vector<std::string> args = r.args;
                if (big)
                    args.push_back("--big-endian");
                args.insert(args.end(), { "--output", "stamp_rt.bin" });
                std::string err;
                ASSERT_EQ(run(args, nullptr, &err), STAMP_EXIT_OK) << err;
                std::string stamped;
                ASSERT_TRUE(read_whole("stamp_rt.bin", &stamped));
                ASSERT_EQ(static_cast<int>(stamped.size()), block_size_for_version(version));
                EXPECT_EQ(static_cast<unsigned char>(stamped[0]), big ? 0xBE : 0x04);

                VersionInfoBlock read;
                const unsigned char *data = reinterpret_cast<const unsigned char *>(stamped.data());
                ASSERT_EQ(extract_block(data, static_cast<int64_t>(stamped.size()), &read),
                          static_cast<int64_t>(stamped.size()));
                for (const BlockField &f : block_fields) {
                    EXPECT_EQ(memcmp(reinterpret_cast<const unsigned char *>(&read) + f.offset,
                                     reinterpret_cast<const unsigned char *>(&r.block) + f.offset, f.size),
                              0)
                        << f.key;
                }
                EXPECT_EQ(memcmp(&read, &r.block, sizeof read), 0);

                std::string report = capture_stdout([&] { render_raw(&read, "stamp rt.bin", 640); });
                write_whole("stamp_rt.txt", report);
                std::vector<std::string> back = { "--from-raw", "stamp_rt.txt", "--output", "stamp_rt2.bin" };
                if (big)
                    back.push_back("--big-endian");
                ASSERT_EQ(run(back, nullptr, &err), STAMP_EXIT_OK) << err << report;
                std::string again;
                ASSERT_TRUE(read_whole("stamp_rt2.bin", &again));
                EXPECT_EQ(again, stamped) << report;

                // Any block comes back from its raw report, dates that
                // --set refuses included.
                RandomBlock any = random_block(rng, version, true);
                std::vector<unsigned char> expected = write_block(any.block, big ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN);
                report = capture_stdout([&] { render_raw(&any.block, "stamp rt.bin", 640); });
                write_whole("stamp_rt.txt", report);
                ASSERT_EQ(run(back, nullptr, &err), STAMP_EXIT_OK) << err << report;
                ASSERT_TRUE(read_whole("stamp_rt2.bin", &again));
                EXPECT_EQ(again, std::string(expected.begin(), expected.end())) << report;
            }
        }
    }
    for (const char *path : { "stamp_rt.bin", "stamp_rt2.bin", "stamp_rt.txt" })
        remove(path);
}
