// The stamper's outputs: the C++ source form of a block, and the writing of
// all outputs through temporary files that replace their targets only when
// every output has been written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stamp/stamp.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {


// The C++ source of the sample block, written through a temporary file.
std::string emit(const VersionInfoBlock &b, BlockByteOrder order, const std::vector<unsigned char> &bytes,
                 const char *symbol)
{
    const char *path = "stamp_output_emit.cpp";
    FILE *f = fopen(path, "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(stamp_write_cpp(f, &b, order, bytes.data(), static_cast<int>(bytes.size()), symbol), STAMP_OK);
    fclose(f);
    std::string text;
    read_whole(path, &text);
    remove(path);
    return text;
}

} // namespace

TEST(StampWriteCpp, DefinesTheBytesUnderTheSymbol)
{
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

        EXPECT_NE(text.find("// A version-information block of format version " + std::to_string(form.version) +
                            ", " + form.order_name + ", " + size + " bytes,\n// software version R.2020.09.000128638.\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("extern \"C\" {\nextern const unsigned char fw_stamp[" + size + "];\n"
                            "VOREDAVODI_STAMP_KEEP const unsigned char fw_stamp[" + size + "] = {\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("#pragma comment(linker, \"/include:fw_stamp\")"), std::string::npos);
        EXPECT_NE(text.find("__attribute__((used, retain))"), std::string::npos);

        // The initializer holds exactly the block's bytes, in order.
        size_t at = text.find("] = {\n");
        size_t end = text.find("};", at);
        ASSERT_NE(end, std::string::npos);
        std::vector<unsigned char> parsed;
        std::istringstream in(text.substr(at + 6, end - at - 6));
        for (std::string token; in >> token;) {
            ASSERT_EQ(token.size(), 5u) << token;
            ASSERT_EQ(token.substr(0, 2), "0x");
            ASSERT_EQ(token[4], ',');
            parsed.push_back(static_cast<unsigned char>(std::stoul(token.substr(2, 2), nullptr, 16)));
        }
        EXPECT_EQ(parsed, bytes);
    }
}

// A request for the given outputs, and a block to write.
static StampRequest request_for(const char *output, const char *append, const char *emit_cpp)
{
    StampRequest r;
    memset(&r, 0, sizeof r);
    r.order = BLOCK_LITTLE_ENDIAN;
    r.output = output;
    r.append = append;
    r.emit_cpp = emit_cpp;
    r.symbol = "fw_stamp";
    return r;
}

TEST(StampWriteOutputs, EveryOutputWritten)
{
    const std::string original(1000, 'x');
    write_whole("stamp_out_target.exe", original);
#ifndef _WIN32
    chmod("stamp_out_target.exe", 0750);
#endif
    remove("stamp_out_new.bin");
    remove("stamp_out_new.cpp");
    VersionInfoBlock b = sample_block();
    std::vector<unsigned char> bytes = write_block(b, BLOCK_LITTLE_ENDIAN);
    const std::string block(bytes.begin(), bytes.end());

    StampRequest r = request_for("stamp_out_new.bin", "stamp_out_target.exe", "stamp_out_new.cpp");
    ASSERT_EQ(stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size())), STAMP_OK);
    std::string data;
    ASSERT_TRUE(read_whole("stamp_out_new.bin", &data));
    EXPECT_EQ(data, block);
    ASSERT_TRUE(read_whole("stamp_out_target.exe", &data));
    EXPECT_EQ(data, original + block);
    ASSERT_TRUE(read_whole("stamp_out_new.cpp", &data));
    EXPECT_EQ(data, emit(b, BLOCK_LITTLE_ENDIAN, bytes, "fw_stamp"));
    for (const char *temp : { "stamp_out_new.bin.stamp-tmp", "stamp_out_target.exe.stamp-tmp", "stamp_out_new.cpp.stamp-tmp" })
        EXPECT_FALSE(exists(temp)) << temp;
#ifndef _WIN32
    // An executable that gets a block appended stays executable.
    struct stat st;
    ASSERT_EQ(stat("stamp_out_target.exe", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
#endif

    // --output replaces an existing file.
    write_whole("stamp_out_new.bin", "old");
    r = request_for("stamp_out_new.bin", nullptr, "stamp_out_new.cpp");
    ASSERT_EQ(stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size())), STAMP_OK);
    ASSERT_TRUE(read_whole("stamp_out_new.bin", &data));
    EXPECT_EQ(data, block);
#ifndef _WIN32
    // A target that holds the same bytes already stays the same file; one
    // that differs is replaced by a new one.
    struct stat cpp_before, bin_before, cpp_after, bin_after;
    ASSERT_EQ(stat("stamp_out_new.cpp", &cpp_before), 0);
    ASSERT_EQ(stat("stamp_out_new.bin", &bin_before), 0);
    b.rel_year = 2021;
    bytes = write_block(b, BLOCK_LITTLE_ENDIAN);
    r = request_for("stamp_out_new.bin", nullptr, "stamp_out_new.cpp");
    ASSERT_EQ(stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size())), STAMP_OK);
    ASSERT_EQ(stat("stamp_out_new.cpp", &cpp_after), 0);
    ASSERT_EQ(stat("stamp_out_new.bin", &bin_after), 0);
    EXPECT_NE(cpp_before.st_ino, cpp_after.st_ino);
    EXPECT_NE(bin_before.st_ino, bin_after.st_ino);
    ASSERT_EQ(stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size())), STAMP_OK);
    ASSERT_EQ(stat("stamp_out_new.cpp", &cpp_before), 0);
    ASSERT_EQ(stat("stamp_out_new.bin", &bin_before), 0);
    EXPECT_EQ(cpp_before.st_ino, cpp_after.st_ino);
    EXPECT_EQ(bin_before.st_ino, bin_after.st_ino);
    EXPECT_FALSE(exists("stamp_out_new.bin.stamp-tmp"));
#endif

    for (const char *path : { "stamp_out_target.exe", "stamp_out_new.bin", "stamp_out_new.cpp" })
        remove(path);
}

struct FailureCase {
    const char *name;
    const char *output, *append, *emit_cpp;
    const char *message;
};

const FailureCase failure_cases[] = {
    // The failing output comes after the others, whose temporary files must
    // then go again.
    { "C++ source into a missing folder", "stamp_out_new.bin", "stamp_out_target.exe", "stamp_no_folder/s.cpp",
      "--emit-cpp stamp_no_folder/s.cpp: cannot write the file" },
    { "bytes into a missing folder", "stamp_no_folder/s.bin", "stamp_out_target.exe", nullptr,
      "--output stamp_no_folder/s.bin: cannot write the file" },
    { "append to a missing file", "stamp_out_new.bin", "stamp_out_absent.exe", "stamp_out_new.cpp",
      "--append stamp_out_absent.exe: cannot read the file" },
};

TEST(StampWriteOutputs, AFailureChangesNothing)
{
    VersionInfoBlock b = sample_block();
    std::vector<unsigned char> bytes = write_block(b, BLOCK_LITTLE_ENDIAN);
    for (const FailureCase &c : failure_cases) {
        SCOPED_TRACE(c.name);
        write_whole("stamp_out_target.exe", "original");
        remove("stamp_out_new.bin");
        remove("stamp_out_new.cpp");
        remove("stamp_out_absent.exe");
        StampRequest r = request_for(c.output, c.append, c.emit_cpp);
        int result = 0;
        std::string err =
            capture_stderr([&] { result = stamp_write_outputs(&r, &b, bytes.data(), static_cast<int>(bytes.size())); });
        EXPECT_EQ(result, STAMP_IO_FAILED);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        std::string data;
        ASSERT_TRUE(read_whole("stamp_out_target.exe", &data));
        EXPECT_EQ(data, "original");
        for (const char *path : { "stamp_out_new.bin", "stamp_out_new.cpp", "stamp_out_absent.exe",
                                  "stamp_out_new.bin.stamp-tmp", "stamp_out_new.cpp.stamp-tmp",
                                  "stamp_out_target.exe.stamp-tmp", "stamp_out_absent.exe.stamp-tmp" })
            EXPECT_FALSE(exists(path)) << path;
    }
    remove("stamp_out_target.exe");
}
