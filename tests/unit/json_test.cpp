// The JSON report: UTF-8 checks, the string encoder, base64, the writer's
// separators and nesting, and the object of one block.
#include <gtest/gtest.h>

#include <string>

#include "report/report.h"
#include "tests/support/block_writer.h"
#include "tests/support/capture.h"

namespace {

// Runs text through json_escape with at most room bytes of output per call and joins the pieces;
// room must stay within the 1024-byte chunk, and each call's return is the bytes written while
// used is the input bytes consumed.
std::string escaped(const std::string &text, size_t room = 1024)
{
    std::string out;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t at = 0; at < text.size();) {
        char chunk[1024];
        size_t used = 0;
        out.append(chunk, json_escape(chunk, room, src + at, text.size() - at, &used));
        // A call that consumes nothing would repeat forever, so the loop stops and the result
        // comes out short, which fails the comparison instead of hanging.
        if (used == 0)
            break;
        at += used;
    }
    return out;
}

} // namespace

// One input for utf8_sequence, whose bytes hold at most one sequence.
struct Utf8Case {
    const char *name;
    std::string bytes;
    size_t length; // of the sequence at the start; 0 for none
};

static const Utf8Case utf8_cases[] = {
    { "ASCII", "a", 1 },
    { "NUL", std::string(1, '\0'), 1 },
    { "two bytes, lowest", "\xC2\x80", 2 },
    { "three bytes", "\xE2\x82\xAC", 3 },
    { "four bytes, highest", "\xF4\x8F\xBF\xBF", 4 },
    { "last before the surrogates", "\xED\x9F\xBF", 3 },
    { "first after the surrogates", "\xEE\x80\x80", 3 },
    // What begins no valid sequence.
    { "stray continuation byte", "\x80", 0 },
    { "overlong two bytes (C0)", "\xC0\xAF", 0 },
    { "overlong two bytes (C1)", "\xC1\xBF", 0 },
    { "overlong three bytes", "\xE0\x9F\xBF", 0 },
    { "overlong four bytes", "\xF0\x8F\xBF\xBF", 0 },
    { "surrogate", "\xED\xA0\x80", 0 },
    { "above U+10FFFF", "\xF4\x90\x80\x80", 0 },
    { "F5 never leads", "\xF5\x80\x80\x80", 0 },
    { "FF never leads", "\xFF", 0 },
    { "cut short", "\xE2\x82", 0 },
    { "second byte not a continuation", "\xC3\x41", 0 },
    { "third byte not a continuation", "\xE2\x82\x41", 0 },
};

// utf8_sequence gives the length of the valid sequence at the start, or 0; utf8_valid holds only
// when the whole input is valid, which for these single-sequence cases means that length equals
// the size: "cut short" has length 0 against size 2, so it is invalid, and NUL has length 1
// against size 1, so it is valid.
TEST(Utf8Sequence, Cases)
{
    for (const Utf8Case &c : utf8_cases) {
        SCOPED_TRACE(c.name);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(c.bytes.data());
        EXPECT_EQ(utf8_sequence(p, c.bytes.size()), c.length);
        EXPECT_EQ(utf8_valid(p, c.bytes.size()), c.length == c.bytes.size());
    }
}

// One input to the escaper and the text expected without the surrounding quotes.
struct EscapeCase {
    const char *name;
    std::string in;
    std::string out;
};

// Replacement goes byte by byte: in "overlong slash" C0 never leads, and AF is then a stray
// continuation, giving two U+FFFD; in "surrogate" ED cannot take A0, leaving A0 and 80 stray,
// giving three.
static const EscapeCase escape_cases[] = {
    { "plain", "fw tool.exe", "fw tool.exe" },
    { "empty", "", "" },
    { "quote and backslash", "a\"b\\c", "a\\\"b\\\\c" },
    { "slash stays", "a/b", "a/b" },
    { "short escapes", "\n\t\r\b\f", "\\n\\t\\r\\b\\f" },
    { "other control bytes", std::string("\0\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f" },
    { "DEL", "\x7f", "\\u007f" },
    { "valid UTF-8 passes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80" },
    // Each byte that begins no valid sequence becomes U+FFFD, alone.
    { "Latin-1 byte", "M\xFC" "ller", "M\xEF\xBF\xBDller" },
    { "overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
    { "surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
    { "cut at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD" },
    { "invalid lead before a valid one", "\xFF\xC3\xBC", "\xEF\xBF\xBD\xC3\xBC" },
};

// Each case is checked with ample room, with the smallest room, and through json_write_string,
// whose output is the same text in quotes.
TEST(JsonEscape, Cases)
{
    for (const EscapeCase &c : escape_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(c.in), c.out);
        // The smallest room gives the same text, piece by piece.
        EXPECT_EQ(escaped(c.in, JSON_ESCAPE_PIECE_MAX), c.out);
        EXPECT_EQ(capture_stdout([&] { json_write_string(stdout, c.in.data(), c.in.size()); }), "\"" + c.out + "\"");
    }
}

TEST(JsonEscape, PiecesAreNeverSplit)
{
    // Room for "ab" and half of the escape: the escape waits for the next call.
    const std::string text = "ab\x01";
    char dst[8];
    size_t used = 0;
    EXPECT_EQ(json_escape(dst, 5, reinterpret_cast<const unsigned char *>(text.data()), text.size(), &used), 2u);
    EXPECT_EQ(used, 2u);
    // A four-byte sequence is not cut either.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // With room 3 for a four-byte sequence, nothing is written or consumed, which is the case the
    // escaped helper stops on.
    EXPECT_EQ(json_escape(dst, 3, reinterpret_cast<const unsigned char *>(emoji.data()), emoji.size(), &used), 0u);
    EXPECT_EQ(used, 0u);
}

// Raw input bytes and the base64 text expected inside quotes.
struct Base64Case {
    std::string in;
    const char *out;
};

// RFC 4648, section 10, and a byte that is not UTF-8.
static const Base64Case base64_cases[] = {
    { "", "" },           { "f", "Zg==" },         { "fo", "Zm8=" },
    { "foo", "Zm9v" },    { "foob", "Zm9vYg==" },  { "fooba", "Zm9vYmE=" },
    { "foobar", "Zm9vYmFy" }, { "\xFC\xFF\xFE", "/P/+" },
};

// "\xFC\xFF\xFE" splits into the 6-bit values 63, 15, 63 and 62, which are "/", "P", "/" and "+",
// so it tests the last two letters of the alphabet.
TEST(JsonBase64, Rfc4648Vectors)
{
    for (const Base64Case &c : base64_cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(capture_stdout([&] {
                      json_write_base64(stdout, reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size());
                  }),
                  std::string("\"") + c.out + "\"");
    }
}

// As the expected text shows, an open with true puts each member on its own line, with "," before
// the line end, and an open with false keeps the members on one line; an empty array stays "[]" in
// either mode; a null name writes a bare value, as in arrays; and json_name adds the raw bytes as
// base64 under its second key only when the text is not valid UTF-8, so "M\xFCller" gives U+FFFD
// in path and "TfxsbGVy" in path_bytes.
TEST(JsonWriter, SeparatorsAndLines)
{
    JsonWriter w;
    const std::string text = capture_stdout([&] {
        json_start(&w, stdout);
        json_open_object(&w, nullptr, true);
        json_open_array(&w, "files", true);
        json_open_object(&w, nullptr, false);
        json_name(&w, "path", "path_bytes", "dir/a.bin");
        json_number(&w, "size", 4294967295);
        json_null(&w, "error");
        json_close(&w);
        json_open_object(&w, nullptr, false);
        json_name(&w, "path", "path_bytes", "M\xFCller");
        json_bool(&w, "ok", false);
        json_close(&w);
        json_close(&w);
        json_open_array(&w, "groups", true);
        json_close(&w);
        json_open_array(&w, "list", false);
        json_number(&w, nullptr, -5);
        json_string(&w, nullptr, "x");
        json_close(&w);
        json_number(&w, "status", 0);
        json_close(&w);
    });
    EXPECT_EQ(text, "{\n"
                    "\"files\":[\n"
                    "{\"path\":\"dir/a.bin\",\"size\":4294967295,\"error\":null},\n"
                    "{\"path\":\"M\xEF\xBF\xBDller\",\"path_bytes\":\"TfxsbGVy\",\"ok\":false}\n"
                    "],\n"
                    "\"groups\":[],\n"
                    "\"list\":[-5,\"x\"],\n"
                    "\"status\":0\n"
                    "}\n");
    // After every open is closed, depth returns to 0.
    EXPECT_FALSE(w.broken);
    EXPECT_EQ(w.depth, 0);
}

// The last of the JSON_MAX_DEPTH + 1 opens goes past the limit and sets broken, yet the text still
// holds as many "]" as "[", ending with the line end of the top-level close.
TEST(JsonWriter, TooDeepOrTooManyClosesStayBalanced)
{
    JsonWriter w;
    const std::string text = capture_stdout([&] {
        json_start(&w, stdout);
        for (int i = 0; i <= JSON_MAX_DEPTH; i++)
            json_open_array(&w, nullptr, false);
        for (int i = 0; i <= JSON_MAX_DEPTH; i++)
            json_close(&w);
    });
    EXPECT_TRUE(w.broken);
    EXPECT_EQ(text, std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']') + "\n");
}

namespace {

// The writer is started outside the capture, so only the block object is returned; at depth 0 it
// ends with a line end.
std::string block_json(const VersionInfoBlock &b, int64_t offset, bool big_endian)
{
    JsonWriter w;
    json_start(&w, stdout);
    return capture_stdout([&] { render_json_block(&w, &b, offset, big_endian); });
}

} // namespace

// The sample block has info_vers 4, so every field appears; big_endian false gives "little", and
// the offset is written as given.
TEST(RenderJsonBlock, SampleBlockHasEveryFieldOfItsVersion)
{
    const VersionInfoBlock b = sample_block();
    EXPECT_EQ(block_json(b, 60, false),
              "{\"offset\":60,\"byte_order\":\"little\",\"sw_version\":\"R.2020.09.000128638\","
              "\"release\":\"Release Sep 2020\",\"info_vers\":4,\"revision\":\"128638\","
              "\"last_changed_rev\":128638,\"last_changed_year\":2020,\"last_changed_month\":9,"
              "\"last_changed_day\":10,\"local_modifications\":0,\"local_split\":0,\"local_mixed_rev\":0,"
              "\"repo_url\":\"repo/tags/fw\",\"repo_root\":\"repo\",\"build_user\":\"builder\","
              "\"build_host\":\"host1\",\"build_env\":\"env 1.0\",\"build_year\":2020,\"build_month\":9,"
              "\"build_day\":14,\"rel_type\":82,\"rel_base_rev\":128638,\"rel_year\":2020,\"rel_month\":9,"
              "\"rel_servicepack\":0,\"api_last_changed\":0,\"tvx_driver_ver\":18,\"qln_abi_ver\":768,"
              "\"debug_compilation\":0,\"build_sec\":45296,\"project_name\":\"fwtool\",\"version_group\":0,"
              "\"rel_candidate\":0}\n");
}

// One field set on the sample block, with the text its object must and must not hold.
struct BlockJsonCase {
    const char *name;
    const char *key;   // set on the sample block
    std::string value;
    const char *has;   // text the object holds; null: the value, quoted
    const char *lacks;       // text it does not hold, or null
};

// Negative inputs come out modulo 2^32: -1 gives 4294967295, and -2147483637 gives 4294967296 -
// 2147483637 = 2147483659; in "version 3", version_group followed by "}" shows it is the last
// field.
static const BlockJsonCase block_json_cases[] = {
    // Texts are whole and as they are: no "_" or "%20" for blanks, no cut.
    { "blanks stay", "repo_url", "svn://host/my repo/tags", "\"repo_url\":\"svn://host/my repo/tags\"", "%20" },
    { "longest text", "repo_url", std::string(BLOCK_URL_SIZE - 1, 'u'), nullptr, nullptr },
    { "quote and backslash escaped", "build_user", "a\"b\\c", "\"build_user\":\"a\\\"b\\\\c\"", nullptr },
    // Numbers are unsigned 32-bit values, whatever the raw report shows.
    { "minus one", "rel_base_rev", "-1", "\"rel_base_rev\":4294967295", nullptr },
    { "high bit of a hex field", "qln_abi_ver", "-2147483637", "\"qln_abi_ver\":2147483659", nullptr },
    { "rel_type outside letters", "rel_type", "0", "\"rel_type\":0", nullptr },
    // The fields that a format version lacks are left out.
    { "version 1", "info_vers", "1", "\"info_vers\":1", "build_sec" },
    { "version 2", "info_vers", "2", "\"project_name\":\"fwtool\"", "version_group" },
    { "version 3", "info_vers", "3", "\"version_group\":0}", "rel_candidate" },
};

// Each case changes one field of the sample block and renders it big-endian at offset 0, so "big"
// must appear every time.
TEST(RenderJsonBlock, Fields)
{
    for (const BlockJsonCase &c : block_json_cases) {
        SCOPED_TRACE(c.name);
        VersionInfoBlock b = sample_block();
        ASSERT_TRUE(set_block_field(&b, c.key, c.value));
        const std::string text = block_json(b, 0, true);
        EXPECT_NE(text.find("\"byte_order\":\"big\""), std::string::npos);
        // With no text given, the value itself must appear quoted, so "longest text" checks that
        // all BLOCK_URL_SIZE - 1 characters are written.
        const std::string has = c.has ? c.has : "\"" + c.value + "\"";
        EXPECT_NE(text.find(has), std::string::npos) << text;
        if (c.lacks) {
            EXPECT_EQ(text.find(c.lacks), std::string::npos) << text;
        }
    }
}
