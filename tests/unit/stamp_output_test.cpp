// The stamper's outputs: the C++ source form of a block, the blocks that a
// file holds already, and the writing of all outputs through temporary
// files that replace their targets only when every output has been written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_detail.h"
#include "stamp/stamp_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/unit/scratch_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The C++ source of a block, as --emit-cpp writes it.
std::string emit(const VersionInfoBlock &b, BlockByteOrder order, const std::vector<unsigned char> &bytes,
                 const char *symbol)
{
    // stamp_cpp_size gives the buffer size needed for this many bytes under this symbol;
    // stamp_format_cpp writes into it and returns the text's length, or a negative number on
    // failure.
    const int size = static_cast<int>(bytes.size());
    std::vector<char> out(stamp_cpp_size(size, symbol));
    int len = stamp_format_cpp(out.data(), out.size(), &b, order, bytes.data(), size, symbol);
    EXPECT_GT(len, 0);
    // A failed format is reported by the EXPECT above, and the result becomes an empty string
    // rather than a string built with a negative length.
    return std::string(out.data(), len > 0 ? len : 0);
}

// Copies the bytes one for one into a string, so they compare directly with what read_whole gives
// back from a file.
std::string as_text(const std::vector<unsigned char> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A request for the given outputs.
StampRequest request_for(const char *output, const char *append, const char *emit_cpp, bool replace = false)
{
    StampRequest r;
    // Zeroing the whole request first leaves every field not set below at zero, so an output
    // passed as nullptr is simply absent.
    memset(&r, 0, sizeof r);
    r.order = BLOCK_LITTLE_ENDIAN;
    r.output = output;
    r.append = append;
    r.emit_cpp = emit_cpp;
    // The same symbol that the tests pass to emit, so a written C++ file can be compared with
    // emit's text.
    r.symbol = "fw_stamp";
    r.replace = replace;
    return r;
}

// Writes the outputs of r for the block b; standard error goes to *err.
int write_outputs(const StampRequest &r, const VersionInfoBlock &b, std::string *err = nullptr)
{
    // The block's bytes are made in the request's byte order and handed to the stamper along with
    // the block itself.
    std::vector<unsigned char> bytes = write_block(b, r.order);
    int result = 0;
    // The lambda sets result by reference while capture_stderr collects all that the stamper
    // writes to standard error.
    std::string e = capture_stderr(
        [&] { result = stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size())); });
    if (err)
        *err = e;
    return result;
}

} // namespace

TEST(StampFormatCpp, DefinesTheBytesUnderTheSymbol)
{
    // Two format versions, each paired with the other byte order, so the header line is checked
    // for both order names and for two block sizes.
    struct {
        uint32_t version;
        BlockByteOrder order;
        const char *order_name;
    } const forms[] = { { 4, BLOCK_LITTLE_ENDIAN, "little-endian" }, { 1, BLOCK_BIG_ENDIAN, "big-endian" } };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.order_name);
        VersionInfoBlock b = sample_block();
        b.info_vers = form.version;
        std::vector<unsigned char> bytes = write_block(b, form.order);
        std::string text = emit(b, form.order, bytes, "fw_stamp");
        std::string size = std::to_string(bytes.size());

        // The header names the format version, the byte order and the byte count. The software
        // version line does not change when only info_vers is set.
        EXPECT_NE(text.find("// A version-information block of format version " + std::to_string(form.version) +
                            ", " + form.order_name + ", " + size + " bytes,\n// software version R.2020.09.000128638.\n"),
                  std::string::npos)
            << text;
        // The array is declared extern "C" before its definition, so the definition has C linkage
        // under the plain symbol name.
        EXPECT_NE(text.find("extern \"C\" {\nextern const unsigned char fw_stamp[" + size + "];\n"
                            "VOREDAVODI_STAMP_KEEP const unsigned char fw_stamp[" + size + "] = {\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("#pragma comment(linker, \"/include:fw_stamp\")"), std::string::npos);
        EXPECT_NE(text.find("__attribute__((used, retain))"), std::string::npos);

        // The initializer holds exactly the block's bytes, in order.
        size_t at = text.find("] = {\n");
        // The search for the closing brace starts at the initializer, so a brace earlier in the
        // text cannot match.
        size_t end = text.find("};", at);
        ASSERT_NE(end, std::string::npos);
        std::vector<unsigned char> parsed;
        // Adding 6 skips the six characters of "] = {\n"; the rest, up to "};", is read as
        // whitespace-separated tokens.
        std::istringstream in(text.substr(at + 6, end - at - 6));
        for (std::string token; in >> token;) {
            // Each byte is written as "0x", two hex digits and a comma. The last byte carries a
            // comma too, so every token is exactly 5 characters.
            ASSERT_EQ(token.size(), 5u) << token;
            ASSERT_EQ(token.substr(0, 2), "0x");
            ASSERT_EQ(token[4], ',');
            // Only the two hex digits at positions 2 and 3 are parsed, in base 16.
            parsed.push_back(static_cast<unsigned char>(std::stoul(token.substr(2, 2), nullptr, 16)));
        }
        EXPECT_EQ(parsed, bytes);
    }
}

TEST(StampFormatCpp, SaysWhenTheBufferIsTooSmall)
{
    VersionInfoBlock b = sample_block();
    std::vector<unsigned char> bytes = write_block(b, BLOCK_LITTLE_ENDIAN);
    // A 1000-character symbol makes the text long enough to check that stamp_cpp_size grows with
    // the symbol.
    const std::string symbol(1000, 's');
    const std::string text = emit(b, BLOCK_LITTLE_ENDIAN, bytes, symbol.c_str());
    // The size bound for 640 bytes, the block size of format version 4, must cover the text plus
    // its terminating NUL.
    ASSERT_LE(text.size() + 1, stamp_cpp_size(640, symbol.c_str()));
    std::vector<char> out(text.size() + 1);
    // A buffer of exactly the text plus one byte is enough, and the returned length does not count
    // the terminator.
    EXPECT_EQ(stamp_format_cpp(out.data(), out.size(), &b, BLOCK_LITTLE_ENDIAN, bytes.data(), 640, symbol.c_str()),
              static_cast<int>(text.size()));
    // One byte fewer leaves no room for the NUL, and the result is -1 instead of a cut-off text.
    EXPECT_EQ(stamp_format_cpp(out.data(), text.size(), &b, BLOCK_LITTLE_ENDIAN, bytes.data(), 640, symbol.c_str()),
              -1);
}

namespace {

// A piece of a file for the block scan: filler bytes, a block, the first
// bytes of one, or a block of a format version the reader does not know.
struct Piece {
    // Selects which of the three forms build_file appends for this piece.
    char kind; // 'f' filler, 'b' block, 'c' cut-off block, 'u' unknown format version
    // For 'u' the number overwrites the format version byte of a version-4 block.
    int n;     // 'f': bytes; 'b', 'c': format version; 'u': the version number
    // Unused by every kind other than 'c'.
    int keep;  // 'c': the bytes that are kept
};

// The bytes of sample_block with only the format version changed, so blocks of different versions
// differ in size: 596, 632, 636 and 640 bytes for versions 1 to 4.
std::vector<unsigned char> block_bytes(uint32_t version, BlockByteOrder order = BLOCK_LITTLE_ENDIAN)
{
    VersionInfoBlock b = sample_block();
    b.info_vers = version;
    return write_block(b, order);
}

std::vector<unsigned char> build_file(const std::vector<Piece> &pieces)
{
    std::vector<unsigned char> data;
    for (const Piece &p : pieces) {
        std::vector<unsigned char> add;
        if (p.kind == 'f') {
            // Filler is p.n copies of '#'.
            add.assign(p.n, '#');
        } else if (p.kind == 'u') {
            add = block_bytes(4);
            // Setting byte 4 to p.n is what makes the scanner report p.n as the unknown format
            // version, for example 5 in the scan cases.
            add[4] = static_cast<unsigned char>(p.n);
        } else {
            // Only a whole block of version 2 is written big-endian, so the scan cases also cover
            // a block in the other byte order.
            add = block_bytes(p.n, p.kind == 'b' && p.n == 2 ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN);
            // A cut-off block keeps only its first p.keep bytes. The tests keep fewer than 640, so
            // the block is never whole.
            if (p.kind == 'c')
                add.resize(p.keep);
        }
        data.insert(data.end(), add.begin(), add.end());
    }
    return data;
}

struct ScanCase {
    const char *name;
    std::vector<Piece> pieces;
    // The number of whole, known blocks the scan counts.
    int count;
    // The offset of the last such block, or -1 when there is none.
    int64_t last_at;
    int last_size;
    // The offsets of a block with an unknown format version and of a block cut off by the end of
    // the file, each -1 when absent.
    int64_t unsupported_at, cut_at;
};

// Worked offsets: 5 filler bytes plus a 640-byte block plus 3 filler bytes put the version-2 block
// at 648, with size 632. In the last case the unknown block sits at 2 + 640 = 642, and the block
// after it is not counted.
const ScanCase scan_cases[] = {
    { "no block", { { 'f', 100, 0 } }, 0, -1, 0, -1, -1 },
    { "one block at an odd offset", { { 'f', 13, 0 }, { 'b', 4, 0 }, { 'f', 7, 0 } }, 1, 13, 640, -1, -1 },
    { "the last of two counts", { { 'f', 5, 0 }, { 'b', 4, 0 }, { 'f', 3, 0 }, { 'b', 2, 0 } }, 2, 648, 632, -1, -1 },
    { "blocks side by side", { { 'b', 1, 0 }, { 'b', 1, 0 } }, 2, 596, 596, -1, -1 },
    // Where the reader stops.
    { "the start of a block at the end", { { 'f', 1, 0 }, { 'b', 4, 0 }, { 'c', 4, 100 } }, 1, 1, 640, -1, 641 },
    { "a format version the reader does not know", { { 'f', 2, 0 }, { 'b', 4, 0 }, { 'u', 5, 0 }, { 'b', 4, 0 } },
      1, 2, 640, 642, -1 },
};

} // namespace

TEST(StampScanBlocks, AsTheReaderFindsThem)
{
    for (const ScanCase &c : scan_cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> data = build_file(c.pieces);
        StampBlockScan scan;
        // The scan returns STAMP_OK even when it finds a cut-off or unknown block; those are
        // reported in the cut_at and unsupported_at fields instead.
        ASSERT_EQ(stamp_scan_blocks(data.data(), static_cast<int64_t>(data.size()), &scan), STAMP_OK);
        EXPECT_EQ(scan.count, c.count);
        EXPECT_EQ(scan.last_at, c.last_at);
        EXPECT_EQ(scan.unsupported_at, c.unsupported_at);
        EXPECT_EQ(scan.cut_at, c.cut_at);
        // last_size and last hold meaning only when a block was found; build_user comes from
        // sample_block.
        if (c.count > 0) {
            EXPECT_EQ(scan.last_size, c.last_size);
            EXPECT_STREQ(scan.last.build_user, "builder");
        }
        // The 'u' pieces of the scan cases all carry 5.
        if (c.unsupported_at >= 0) {
            EXPECT_EQ(scan.unsupported_version, 5u);
        }
    }
}

// Scanned a window at a time, whatever the windows' size, a file gives what
// it gives scanned whole: blocks and markers on the windows' borders too.
TEST(StampScanBlocks, WindowByWindowAsWhole)
{
    // A fixed seed makes the random files the same on every run.
    std::mt19937 rng(20261212);
    std::vector<std::vector<unsigned char>> files;
    // The scan cases' files come first, followed by 40 random ones.
    for (const ScanCase &c : scan_cases)
        files.push_back(build_file(c.pieces));
    for (int round = 0; round < 40; round++) {
        std::vector<Piece> pieces;
        // rng() % 8 gives 0 to 7 pieces, so a random file may also be empty.
        for (int n = rng() % 8; n > 0; n--) {
            // Filler takes two of the five outcomes; whole, cut-off and unknown blocks take one
            // each.
            switch (rng() % 5) {
            case 0:
            case 1:
                pieces.push_back({ 'f', static_cast<int>(rng() % 1500), 0 });
                break;
            case 2:
                // A whole block of any version from 1 to 4.
                pieces.push_back({ 'b', static_cast<int>(1 + rng() % 4), 0 });
                break;
            case 3:
                // A version-4 block cut to between 24 and 623 bytes, always short of its 640.
                pieces.push_back({ 'c', 4, static_cast<int>(24 + rng() % 600) });
                break;
            default:
                pieces.push_back({ 'u', 5, 0 });
                break;
            }
        }
        files.push_back(build_file(pieces));
    }
    for (size_t i = 0; i < files.size(); i++) {
        const std::vector<unsigned char> &data = files[i];
        StampBlockScan whole;
        ASSERT_EQ(stamp_scan_blocks(data.data(), static_cast<int64_t>(data.size()), &whole), STAMP_OK);
        // Window steps of 639 and 640 are one byte short of, and exactly, a version-4 block. Steps
        // of 1 byte put a border inside every block.
        for (int64_t part : { 1, 100, 639, 640, 1000, 4096 }) {
            SCOPED_TRACE(testing::Message() << "file " << i << ", parts of " << part);
            // Each window is what is left of the one before and the next part.
            StampBlockScan scan;
            // A window-by-window scan starts from stamp_scan_start, where a whole scan needs no
            // such call.
            stamp_scan_start(&scan);
            int64_t base = 0, end = 0;
            for (bool at_end = false; !at_end;) {
                // end advances by one step per round and is clamped to the file size; that
                // clamping is what ends the loop.
                end = std::min<int64_t>(end + part, static_cast<int64_t>(data.size()));
                at_end = end == static_cast<int64_t>(data.size());
                // The window begins at base, the first byte not yet consumed, so bytes left over
                // from the last window are offered again with the next step. The return value is
                // the number of bytes consumed, or negative on failure.
                int64_t scanned = stamp_scan_window(&scan, data.data() + base, base, end - base, at_end);
                ASSERT_GE(scanned, 0);
                // Only the consumed bytes advance base. A block begun near a window's end is
                // scanned again once more bytes follow it.
                base += scanned;
            }
            // With at_end set, the last window must be consumed completely.
            EXPECT_EQ(base, static_cast<int64_t>(data.size()));
            EXPECT_EQ(scan.count, whole.count);
            EXPECT_EQ(scan.last_at, whole.last_at);
            EXPECT_EQ(scan.last_size, whole.last_size);
            EXPECT_EQ(scan.unsupported_at, whole.unsupported_at);
            EXPECT_EQ(scan.cut_at, whole.cut_at);
            if (whole.count > 0) {
                // last_bytes must hold a copy of the last block even when it spanned window
                // borders.
                EXPECT_EQ(memcmp(scan.last_bytes, data.data() + whole.last_at, whole.last_size), 0);
            }
        }
    }
}

TEST(StampWriteOutputs, EveryOutputWritten)
{
    // The relative names below are made inside the scratch directory, and names_here lists that
    // directory.
    ScratchDir scratch;
    InDirectory in(scratch.root());
    const std::string original(1000, 'x');
    write_whole("target.exe", original);
#ifndef _WIN32
    // An unusual mode, checked again after the append.
    chmod("target.exe", 0750);
#endif
    VersionInfoBlock b = sample_block();
    const std::string block = as_text(write_block(b, BLOCK_LITTLE_ENDIAN));

    // All three outputs in one request: bytes to new.bin, an append to target.exe and C++ source
    // to new.cpp.
    StampRequest r = request_for("new.bin", "target.exe", "new.cpp");
    std::string err;
    ASSERT_EQ(write_outputs(r, b, &err), STAMP_OK) << err;
    // A run that succeeds writes nothing to standard error.
    EXPECT_EQ(err, "");
    std::string data;
    ASSERT_TRUE(read_whole("new.bin", &data));
    EXPECT_EQ(data, block);
    ASSERT_TRUE(read_whole("target.exe", &data));
    // The append keeps the old contents and adds the block after them.
    EXPECT_EQ(data, original + block);
    ASSERT_TRUE(read_whole("new.cpp", &data));
    EXPECT_EQ(data, emit(b, BLOCK_LITTLE_ENDIAN, write_block(b, BLOCK_LITTLE_ENDIAN), "fw_stamp"));
    // Only the three targets remain, so no temporary file is left behind.
    EXPECT_EQ(names_here(), (std::vector<std::string>{ "new.bin", "new.cpp", "target.exe" }));
#ifndef _WIN32
    // An executable that gets a block appended stays executable.
    struct stat st;
    ASSERT_EQ(stat("target.exe", &st), 0);
    // The 07777 mask takes the permission, setuid, setgid and sticky bits; all of them must
    // survive the append.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
#endif

    // --output replaces an existing file.
    write_whole("new.bin", "old");
    // This time there is no --append, so only new.bin and new.cpp are written.
    r = request_for("new.bin", nullptr, "new.cpp");
    ASSERT_EQ(write_outputs(r, b), STAMP_OK);
    ASSERT_TRUE(read_whole("new.bin", &data));
    EXPECT_EQ(data, block);

    // A target that holds the same bytes already stays the same file, time
    // stamp and all; one that differs is replaced by a new one.
    auto time_of = [](const char *path) { return std::filesystem::last_write_time(path); };
#ifndef _WIN32
    // Yields 0 when stat fails.
    auto inode_of = [](const char *path) {
        struct stat now;
        return stat(path, &now) == 0 ? now.st_ino : 0;
    };
    auto cpp_inode = inode_of("new.cpp"), bin_inode = inode_of("new.bin");
#endif
    // A new release year changes the block's bytes, so both outputs now differ from what the files
    // hold.
    b.rel_year = 2021;
    ASSERT_EQ(write_outputs(r, b), STAMP_OK);
    ASSERT_TRUE(read_whole("new.bin", &data));
    EXPECT_EQ(data, as_text(write_block(b, BLOCK_LITTLE_ENDIAN)));
#ifndef _WIN32
    // A new inode shows the file was replaced by another being moved onto it, not rewritten in
    // place.
    EXPECT_NE(inode_of("new.cpp"), cpp_inode);
    EXPECT_NE(inode_of("new.bin"), bin_inode);
    cpp_inode = inode_of("new.cpp");
    bin_inode = inode_of("new.bin");
#endif
    const auto cpp_before = time_of("new.cpp"), bin_before = time_of("new.bin");
    // The same block again: both files already hold exactly these bytes.
    ASSERT_EQ(write_outputs(r, b), STAMP_OK);
    EXPECT_EQ(time_of("new.cpp"), cpp_before);
    EXPECT_EQ(time_of("new.bin"), bin_before);
#ifndef _WIN32
    // Unchanged times and inodes show that identical outputs are left untouched.
    EXPECT_EQ(inode_of("new.cpp"), cpp_inode);
    EXPECT_EQ(inode_of("new.bin"), bin_inode);
#endif
    EXPECT_EQ(names_here(), (std::vector<std::string>{ "new.bin", "new.cpp", "target.exe" }));
}

struct FailureCase {
    const char *name;
    const char *output, *append, *emit_cpp;
    int result;
    // For write errors this is only the start of the message; the system's reason follows it.
    const char *message;
};

// Each case's failure is checked after the other outputs' contents are ready. The two same-file
// cases show that names are compared as paths: "./target.exe" matches target.exe, and
// "folder/../new.bin" matches new.bin even though new.bin does not exist yet.
const FailureCase failure_cases[] = {
    // The failing output comes after the others, whose contents are made
    // first; none of them may be written.
    { "C++ source into a missing folder", "new.bin", "target.exe", "no_folder/s.cpp", STAMP_IO_FAILED,
      "--emit-cpp no_folder/s.cpp: cannot write the file: " },
    { "bytes into a missing folder", "no_folder/s.bin", "target.exe", nullptr, STAMP_IO_FAILED,
      "--output no_folder/s.bin: cannot write the file: " },
    { "append to a missing file", "new.bin", "absent.exe", "new.cpp", STAMP_IO_FAILED,
      "--append absent.exe: cannot read the file: it does not exist\n" },
    { "an empty name", "new.bin", "target.exe", "", STAMP_IO_FAILED, "--emit-cpp : cannot write the file: " },
    { "a folder as the output", "folder", "target.exe", nullptr, STAMP_BAD_TARGET,
      "--output folder: is a directory, not a regular file\n" },
    { "one file named two ways", "new.bin", "target.exe", "./target.exe", STAMP_BAD_TARGET,
      "--append target.exe and --emit-cpp ./target.exe name the same file\n" },
    { "one new file named two ways", "new.bin", "target.exe", "folder/../new.bin", STAMP_BAD_TARGET,
      "--output new.bin and --emit-cpp folder/../new.bin name the same file\n" },
};

TEST(StampWriteOutputs, AFailureChangesNothing)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    VersionInfoBlock b = sample_block();
    for (const FailureCase &c : failure_cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for every case, so each case starts from the same target.
        write_whole("target.exe", "original");
        // The folder is created once and then already exists, which create_directory does not
        // treat as an error.
        std::filesystem::create_directory("folder");
        StampRequest r = request_for(c.output, c.append, c.emit_cpp);
        std::string err;
        EXPECT_EQ(write_outputs(r, b, &err), c.result);
        // rfind with position 0 matches only at the start, so the error must begin with the
        // program name and the case's message.
        EXPECT_EQ(err.rfind(std::string("voredavodi-stamp: ") + c.message, 0), 0u) << err;
        // Exactly one line of error per failure.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        std::string data;
        ASSERT_TRUE(read_whole("target.exe", &data));
        EXPECT_EQ(data, "original");
        // Neither any output nor a temporary file is left; only the folder and the unchanged
        // target remain.
        EXPECT_EQ(names_here(), (std::vector<std::string>{ "folder", "target.exe" }));
    }
}

namespace {

// The stamped block of the --append cases, and the one already in the files.
VersionInfoBlock new_block()
{
    // A release date different from sample_block's, so the new block's bytes differ from any block
    // that build_file puts in a file.
    VersionInfoBlock b = sample_block();
    b.rel_year = 2024;
    b.rel_month = 3;
    return b;
}

struct AppendCase {
    const char *name;
    std::vector<Piece> file;
    // Sets the request's replace flag, as --replace does.
    bool replace;
    int result;
    const char *message;   // the whole of standard error
    const char *contents;  // "old": as it was; "added": with the block at its end;
                           // "overwritten": with its last 640 bytes the new block
};

// Worked offsets: in "two blocks", 10 filler bytes plus a 640-byte block plus 5 filler bytes put
// the last block at 655. A version-3 block is 636 bytes, so it cannot be overwritten by the
// 640-byte block even with --replace. An unknown format version fails with or without --replace.
const AppendCase append_cases[] = {
    { "a file without a block", { { 'f', 100, 0 } }, false, STAMP_OK, "", "added" },
    { "--replace on a file without a block", { { 'f', 100, 0 } }, true, STAMP_OK, "", "added" },
    // A block in the file is named, and overwritten only on request.
    { "a block at the end", { { 'f', 100, 0 }, { 'b', 4, 0 } }, false, STAMP_BAD_TARGET,
      "voredavodi-stamp: --append fw.img: the file holds a block already, at offset 100 (software version R.2020.09.000128638); --replace overwrites it\n",
      "old" },
    { "two blocks", { { 'f', 10, 0 }, { 'b', 4, 0 }, { 'f', 5, 0 }, { 'b', 4, 0 } }, false, STAMP_BAD_TARGET,
      "voredavodi-stamp: --append fw.img: the file holds 2 blocks already, the last at offset 655 (software version R.2020.09.000128638); --replace overwrites that one\n",
      "old" },
    { "--replace overwrites the last block", { { 'f', 10, 0 }, { 'b', 4, 0 }, { 'f', 5, 0 }, { 'b', 4, 0 } }, true,
      STAMP_OK, "", "overwritten" },
    { "--replace of another format version", { { 'f', 10, 0 }, { 'b', 3, 0 } }, true, STAMP_BAD_TARGET,
      "voredavodi-stamp: --append fw.img: the last block, at offset 10, is of format version 3 (636 bytes), the new one of 4 (640 bytes): --replace overwrites only a block of the same format version\n",
      "old" },
    // Files that a block cannot be added to.
    { "the start of a block at the end", { { 'f', 10, 0 }, { 'c', 4, 300 } }, false, STAMP_BAD_TARGET,
      "voredavodi-stamp: --append fw.img: the file ends in the first 300 bytes of a block, at offset 10: a block added after them would be read as their end\n",
      "old" },
    { "a format version the stamper does not know", { { 'f', 10, 0 }, { 'u', 7, 0 } }, true, STAMP_BAD_TARGET,
      "voredavodi-stamp: --append fw.img: the file holds a block of format version 7 at offset 10, which this stamper does not know\n",
      "old" },
};

} // namespace

TEST(StampWriteOutputs, BlocksAlreadyInTheFile)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    const VersionInfoBlock b = new_block();
    const std::string block = as_text(write_block(b, BLOCK_LITTLE_ENDIAN));
    for (const AppendCase &c : append_cases) {
        SCOPED_TRACE(c.name);
        const std::string old = as_text(build_file(c.file));
        write_whole("fw.img", old);
        // Only --append is requested, with --replace as the case asks.
        StampRequest r = request_for(nullptr, "fw.img", nullptr, c.replace);
        std::string err;
        EXPECT_EQ(write_outputs(r, b, &err), c.result);
        // The whole of standard error is compared, so a success must print nothing.
        EXPECT_EQ(err, c.message);
        std::string data;
        ASSERT_TRUE(read_whole("fw.img", &data));
        if (strcmp(c.contents, "added") == 0)
            EXPECT_EQ(data, old + block);
        else if (strcmp(c.contents, "overwritten") == 0)
            EXPECT_EQ(data, old.substr(0, old.size() - 640) + block);
        else
            EXPECT_EQ(data, old);
        // No temporary file is left after success or failure.
        EXPECT_EQ(names_here(), std::vector<std::string>{ "fw.img" });
    }

    // A file read in several parts, with a block on the border of two.
    const std::string big = std::string((1 << 20) - 100, 'x') + as_text(block_bytes(4)) + std::string(5000, 'y');
    write_whole("fw.img", big);
    std::string err;
    // Without --replace, the block found across the border is refused, and the message gives its
    // offset.
    EXPECT_EQ(write_outputs(request_for(nullptr, "fw.img", nullptr), b, &err), STAMP_BAD_TARGET);
    EXPECT_NE(err.find("the file holds a block already, at offset 1048476 "), std::string::npos) << err;
    EXPECT_EQ(write_outputs(request_for(nullptr, "fw.img", nullptr, true), b, &err), STAMP_OK) << err;
    std::string data;
    ASSERT_TRUE(read_whole("fw.img", &data));
    // --replace overwrites the last block where it is, even when it is not at the end; the 5000
    // bytes after it stay.
    EXPECT_EQ(data, big.substr(0, (1 << 20) - 100) + block + std::string(5000, 'y'));

    // Stamping the same values again leaves the file as it is, time and all.
    write_whole("fw.img", as_text(build_file({ { 'f', 10, 0 } })) + block);
    // Recorded after the file is written with the new block already at its end.
    const auto before = std::filesystem::last_write_time("fw.img");
#ifndef _WIN32
    struct stat st_before, st_after;
    ASSERT_EQ(stat("fw.img", &st_before), 0);
#endif
    StampRequest r = request_for(nullptr, "fw.img", nullptr, true);
    // --replace with a block identical to the one in the file changes neither the time nor the
    // inode.
    EXPECT_EQ(write_outputs(r, b), STAMP_OK);
    EXPECT_EQ(std::filesystem::last_write_time("fw.img"), before);
#ifndef _WIN32
    ASSERT_EQ(stat("fw.img", &st_after), 0);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
#endif
}

namespace {

// Counts the calls of the temporary-file hook; each test resets it before use.
int name_tries;
// Twelve characters, the length that the static_assert in the test below checks.
const char *planted_random = "plantedplant"; // PLATFORM_TEMP_RANDOM characters

// Makes the first name tried the planted one.
void take_the_planted_name(char *name)
{
    // Only the first call swaps in the planted characters; every later name keeps its own random
    // ending.
    if (name_tries++ == 0)
        memcpy(name + strlen(name) - PLATFORM_TEMP_RANDOM, planted_random, PLATFORM_TEMP_RANDOM);
}

// Every try gets the planted name, so no try can succeed.
void always_the_planted_name(char *name)
{
    name_tries++;
    memcpy(name + strlen(name) - PLATFORM_TEMP_RANDOM, planted_random, PLATFORM_TEMP_RANDOM);
}

} // namespace

// A name guessed and taken by another is never written through: the
// stamper takes another, and gives up after a few tries.
TEST(StampWriteOutputs, TemporaryNameTakenAlready)
{
    // planted_random must be exactly as long as the random part it overwrites.
    static_assert(PLATFORM_TEMP_RANDOM == 12);
    ScratchDir scratch;
    InDirectory in(scratch.root());
    write_whole("fw.img", "firmware");
    write_whole("secret", "root only");
    // Temporary names are the target's name, ".stamp-" and the random characters.
    const std::string planted = std::string("fw.img.stamp-") + planted_random;
#ifdef _WIN32
    write_whole(planted, "planted");
#else
    // On POSIX the planted name is a symbolic link to another file; writing through it would
    // change "secret".
    ASSERT_EQ(symlink("secret", planted.c_str()), 0);
#endif
    const VersionInfoBlock b = new_block();
    StampRequest r = request_for(nullptr, "fw.img", nullptr);

    name_tries = 0;
    // The hook is called with the name about to be created, before each try.
    platform_before_temp_create = take_the_planted_name;
    std::string err;
    EXPECT_EQ(write_outputs(r, b, &err), STAMP_OK) << err;
    platform_before_temp_create = nullptr;
    // The planted name was refused and the second name, with its own random ending, was used.
    EXPECT_EQ(name_tries, 2);
    std::string data;
    ASSERT_TRUE(read_whole("fw.img", &data));
    EXPECT_EQ(data, "firmware" + as_text(write_block(b, BLOCK_LITTLE_ENDIAN)));
    ASSERT_TRUE(read_whole("secret", &data));
    EXPECT_EQ(data, "root only");
    // The planted entry is left where it was, and the stamper's own temporary file is gone.
    EXPECT_EQ(names_here(), (std::vector<std::string>{ "fw.img", planted, "secret" }));

    write_whole("fw.img", "firmware");
    name_tries = 0;
    platform_before_temp_create = always_the_planted_name;
    EXPECT_EQ(write_outputs(r, b, &err), STAMP_IO_FAILED);
    platform_before_temp_create = nullptr;
    // 100 tries, all refused, and then the stamper gives up.
    EXPECT_EQ(name_tries, 100);
    EXPECT_EQ(err.rfind("voredavodi-stamp: --append fw.img: cannot create a temporary file beside it: ", 0), 0u) << err;
    ASSERT_TRUE(read_whole("fw.img", &data));
    // When no temporary file can be made, the target is unchanged.
    EXPECT_EQ(data, "firmware");
    ASSERT_TRUE(read_whole("secret", &data));
    EXPECT_EQ(data, "root only");
    EXPECT_EQ(names_here(), (std::vector<std::string>{ "fw.img", planted, "secret" }));
}

namespace {

// Changes fw.img just before the stamper moves its new file onto it.
void change_the_firmware(const char *file)
{
    // The hook gets the path about to be committed; only fw.img is changed, by adding a byte to
    // it.
    std::string name = std::filesystem::path(file).filename().string();
    if (name == "fw.img") {
        std::string data;
        read_whole(file, &data);
        write_whole(file, data + "!");
    }
}

} // namespace

// A move that fails after another was made: the message names what was
// replaced and what was not.
TEST(StampWriteOutputs, AMoveFailsAfterAnother)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    write_whole("fw.img", "firmware");
    write_whole("a.bin", "old");
    const VersionInfoBlock b = new_block();
    // Three outputs. a.bin is moved into place first, then fw.img fails its check, and c.cpp is
    // never moved.
    StampRequest r = request_for("a.bin", "fw.img", "c.cpp");
    platform_before_temp_commit = change_the_firmware;
    std::string err;
    EXPECT_EQ(write_outputs(r, b, &err), STAMP_IO_FAILED);
    platform_before_temp_commit = nullptr;
    // After the failure, the report lists every output and says whether it was replaced.
    EXPECT_EQ(err, "voredavodi-stamp: --append fw.img: the file changed while it was stamped; it is left as it is\n"
                   "voredavodi-stamp: the outputs are written only in part:\n"
                   "voredavodi-stamp:   --output a.bin: replaced by the stamped file\n"
                   "voredavodi-stamp:   --append fw.img: not replaced, left as it was\n"
                   "voredavodi-stamp:   --emit-cpp c.cpp: not replaced, left as it was\n");
    std::string data;
    ASSERT_TRUE(read_whole("a.bin", &data));
    EXPECT_EQ(data, as_text(write_block(b, BLOCK_LITTLE_ENDIAN)));
    ASSERT_TRUE(read_whole("fw.img", &data));
    EXPECT_EQ(data, "firmware!");
    // c.cpp did not exist before and is not made, and no temporary file is left.
    EXPECT_EQ(names_here(), (std::vector<std::string>{ "a.bin", "fw.img" }));
}

#ifndef _WIN32
namespace {

// Set only in the child process, before the stamper runs.
int signal_to_raise;

// Ends the process by the signal when the second temporary file is about
// to be made, the first being written and closed.
void raise_on_the_second(char *)
{
    // The count starts at 0 in the child, so the signal comes with the second temporary name.
    if (++name_tries == 2)
        raise(signal_to_raise);
}

} // namespace

// A run ended by a signal leaves no temporary file behind, and ends by that
// signal.
TEST(StampWriteOutputs, ASignalRemovesTheTemporaryFiles)
{
    for (int sig : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(sig);
        ScratchDir scratch;
        InDirectory in(scratch.root());
        write_whole("fw.img", "firmware");
        // Flushing before fork keeps buffered output from being written twice, once by each
        // process.
        fflush(nullptr);
        // The stamper runs in a child, so the signal ends only the child.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            name_tries = 0;
            signal_to_raise = sig;
            // The hook is installed in the child only; the parent's hook stays unset.
            platform_before_temp_create = raise_on_the_second;
            StampRequest r = request_for("a.bin", "fw.img", nullptr);
            VersionInfoBlock b = new_block();
            std::vector<unsigned char> bytes = write_block(b, BLOCK_LITTLE_ENDIAN);
            stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size()));
            // Reached only if the stamper returns. That is a failure: the parent expects death by
            // the signal, and _exit leaves without running the test framework's exit handlers.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die by the same signal it raised, so the stamper's cleanup ends with that
        // signal rather than with an exit code.
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        std::string data;
        ASSERT_TRUE(read_whole("fw.img", &data));
        EXPECT_EQ(data, "firmware");
        // Neither a.bin nor any temporary file is left, and fw.img is unchanged.
        EXPECT_EQ(names_here(), std::vector<std::string>{ "fw.img" });
    }
}

// A write that fails half way, as on a full disk (here: beyond the largest
// file the process may write): the message gives the system's reason, and
// neither the target nor a temporary file is left changed.
TEST(StampWriteOutputs, AFailedWriteIsToldWithItsReason)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    const std::string firmware(3000, 'f');
    write_whole("fw.img", firmware);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without the signal, a write beyond the limit fails with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        // Limit of 2000 bytes, while the 3000-byte firmware must be copied whole into the
        // temporary file, so the copy fails partway.
        struct rlimit limit = { 2000, 2000 };
        setrlimit(RLIMIT_FSIZE, &limit);
        // Standard error goes to a file in the scratch directory so the parent can read it; 99
        // means the redirection failed.
        if (!freopen("stderr.txt", "w", stderr))
            _exit(99);
        StampRequest r = request_for(nullptr, "fw.img", nullptr);
        VersionInfoBlock b = new_block();
        std::vector<unsigned char> bytes = write_block(b, BLOCK_LITTLE_ENDIAN);
        int result = stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size()));
        fflush(stderr);
        // Exit code 0 only when the stamper reports STAMP_IO_FAILED.
        _exit(result == STAMP_IO_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string err;
    ASSERT_TRUE(read_whole("stderr.txt", &err));
    EXPECT_EQ(err.rfind("voredavodi-stamp: --append fw.img: cannot write the temporary file fw.img.stamp-", 0), 0u) << err;
    // The message ends with the system's text for EFBIG.
    EXPECT_NE(err.find(": File too large\n"), std::string::npos) << err;
    std::string data;
    ASSERT_TRUE(read_whole("fw.img", &data));
    EXPECT_EQ(data, firmware);
    // stderr.txt is the only new entry, so the partly written temporary file was removed.
    EXPECT_EQ(names_here(), (std::vector<std::string>{ "fw.img", "stderr.txt" }));
}

namespace {

std::string name_tried;

// Keeps the last name tried, overwriting any earlier one.
void note_the_name(char *name)
{
    name_tried = name;
}

} // namespace

// A name as long as the system allows: the temporary name is cut to fit,
// never inside a UTF-8 sequence.
TEST(StampWriteOutputs, LongestNameOfATarget)
{
    ScratchDir scratch;
    InDirectory in(scratch.root());
    // 235 'n' bytes, a two-byte UTF-8 sequence and 18 'x' bytes make 255 bytes, the longest name
    // allowed.
    const std::string name = std::string(235, 'n') + "\xc3\xa9" + std::string(18, 'x');
    ASSERT_EQ(name.size(), 255u);
    write_whole(name, "firmware");
    platform_before_temp_create = note_the_name;
    StampRequest r = request_for(nullptr, name.c_str(), nullptr);
    std::string err;
    EXPECT_EQ(write_outputs(r, new_block(), &err), STAMP_OK) << err;
    platform_before_temp_create = nullptr;
    // Worked cut: keeping 237 bytes plus ".stamp-" and 12 random characters would be 256 bytes,
    // too long. Keeping 236 would split the two-byte sequence, so only the 235 'n' bytes are kept:
    // 235 + 7 + 12 = 254.
    EXPECT_EQ(name_tried.size(), 235u + 7u + PLATFORM_TEMP_RANDOM);
    EXPECT_EQ(name_tried.substr(0, 242), std::string(235, 'n') + ".stamp-");
    std::string data;
    ASSERT_TRUE(read_whole(name, &data));
    // The 8 bytes of "firmware" plus the appended 640-byte block.
    EXPECT_EQ(data.size(), 8u + 640u);
    EXPECT_EQ(names_here(), std::vector<std::string>{ name });
}
#endif
