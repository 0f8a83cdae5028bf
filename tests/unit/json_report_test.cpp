// The JSON document of a run: the objects of the files, and the groups in
// the order of the comparison, the same whether they are ordered in memory
// or, without it, by walking the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/base_detail.h"
#include "cli/cli_detail.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"

namespace {

// A run record with the inputs named, as the expansion lists them.
struct JsonRunFixture {
    ScanRun run = {};

    explicit JsonRunFixture(std::initializer_list<const char *> paths)
    {
        run.settings.json = true;
        for (const char *p : paths) {
            char *path = static_cast<char *>(tool_alloc(strlen(p) + 1));
            strcpy(path, p);
            int lost = 0;
            EXPECT_EQ(input_list_append(&run.inputs, path, nullptr, -1, &lost), 0);
        }
    }
    ~JsonRunFixture() { scan_run_release(&run); }

    // Collects a block of the input of index input, of group and revision.
    void collect(uint32_t input, uint32_t group, const char *revision)
    {
        VersionInfoBlock b = sample_block();
        b.version_group = group;
        ASSERT_TRUE(set_block_field(&b, "revision", revision));
        ASSERT_EQ(info_list_append(&run.collected, &b, input), 0);
    }

    // The document of a run that told no file, with the collected blocks.
    std::string groups_document(int status)
    {
        return capture_stdout([&] {
            json_document_begin(&run);
            json_document_end(&run, status);
        });
    }
};

} // namespace

// Groups 1, 0 and 7 in the order of their first blocks; in group 0, two
// versions in the order of theirs; an input with two blocks of a version
// named once; an input with blocks of two groups named in each.
TEST(JsonDocumentEnd, GroupsInTheOrderOfTheComparison)
{
    const std::string expected = "{\n"
                                 "\"files\":[],\n"
                                 "\"groups\":[\n"
                                 "{\"group\":1,\"name\":\"RERUDEZAR\",\"same_version\":true,\"versions\":["
                                 "{\"sw_version\":\"R.2020.09.000000100\",\"files\":[0,3],\"paths\":[\"a\",\"d\"]}]},\n"
                                 "{\"group\":0,\"name\":\"VANTREX\",\"same_version\":false,\"versions\":["
                                 "{\"sw_version\":\"R.2020.09.000000200\",\"files\":[1,4],\"paths\":[\"b\",\"e\\\\x\"]},"
                                 "{\"sw_version\":\"R.2020.09.000000300\",\"files\":[2],\"paths\":[\"c\\\"\"]}]},\n"
                                 "{\"group\":7,\"name\":null,\"same_version\":true,\"versions\":["
                                 "{\"sw_version\":\"R.2020.09.000000100\",\"files\":[3],\"paths\":[\"d\"]}]}\n"
                                 "],\n"
                                 "\"status\":1\n"
                                 "}\n";
    // Ordered in memory, and walked when the memory for that cannot be had
    // (the first allocation of the document's end).
    for (long fail_at : { 0L, 1L }) {
        SCOPED_TRACE(fail_at ? "walked" : "sorted");
        JsonRunFixture f({ "a", "b", "c\"", "d", "e\\x" });
        f.collect(0, 1, "100");
        f.collect(1, 0, "200");
        f.collect(1, 0, "200");
        f.collect(2, 0, "300");
        f.collect(3, 1, "100");
        f.collect(3, 7, "100");
        f.collect(4, 0, "200");
        tool_alloc_fail_at(fail_at);
        const std::string text = f.groups_document(1);
        EXPECT_EQ(tool_alloc_fail_at(0), 1) << "the document's end allocates once";
        EXPECT_EQ(text, expected);
        EXPECT_FALSE(f.run.json.writer.broken);
    }
}

TEST(JsonDocumentEnd, NothingCollected)
{
    JsonRunFixture f({ "a" });
    EXPECT_EQ(f.groups_document(-5), "{\n\"files\":[],\n\"groups\":[],\n\"status\":-5\n}\n");
}

// A file's object: its problem of highest rank wins, the message loses its
// line end, and a file read without blocks or problem has an empty list.
TEST(JsonFile, ProblemsAndBlocks)
{
    JsonRunFixture f({ "dir/fw.bin" });
    const InputEntry *entry = &f.run.inputs.entries[0];
    FoundBlock found = { 40, true, sample_block() };
    const std::string text = capture_stdout([&] {
        json_start(&f.run.json.writer, stdout);
        json_open_array(&f.run.json.writer, nullptr, true);
        json_file_begin(&f.run, entry, 700);
        json_file_error(&f.run, FILE_ERROR_NO_INFO, "No version info found\n");
        json_file_error(&f.run, FILE_ERROR_UNSUPPORTED, "Version info is type v.%i\n", 5);
        json_file_error(&f.run, FILE_ERROR_NO_INFO, "No version info found\n");
        json_file_end(&f.run);
        json_file_begin(&f.run, entry, 700);
        json_file_end(&f.run);
        json_file_begin(&f.run, entry, -1);
        json_file_block(&f.run, &found);
        json_file_error(&f.run, FILE_ERROR_OUT_OF_MEMORY, "Out of memory when processing file %s\n", "fw.bin");
        json_file_end(&f.run);
        json_close(&f.run.json.writer);
    });
    const std::string head = "{\"path\":\"dir/fw.bin\",\"name\":\"fw.bin\",";
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[1], head + "\"size\":700,\"error\":{\"kind\":\"unsupported\",\"message\":\"Version info is type v.5\"}},");
    EXPECT_EQ(lines[2], head + "\"size\":700,\"blocks\":[]},");
    EXPECT_EQ(lines[3].rfind(head + "\"size\":null,\"blocks\":[{\"offset\":40,", 0), 0u) << lines[3];
    const std::string tail = "}],\"error\":{\"kind\":\"out_of_memory\",\"message\":\"Out of memory when processing file fw.bin\"}}";
    EXPECT_EQ(lines[3].substr(lines[3].size() - tail.size()), tail);
}
