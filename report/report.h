// The four report renderers, one per report mode, all of the Renderer type;
// replace_char, the space rewriting of the raw report; and the safe forms of
// a file name: escape_name for the raw report, and for everything else that
// a terminal shows show_name with shown_char and needs_showing. Every
// renderer prints on standard output only, returns nothing and cannot fail.
// And the JSON report: utf8_sequence and utf8_valid, the string encoder
// json_escape with json_write_string and json_write_base64, the streaming
// JsonWriter with its json_* calls, and render_json_block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "block/block.h"

// A renderer prints the report of one accepted block (host order, sanitised
// texts). name is the file's base name, or its path (--paths); file_size
// its size in bytes.
using Renderer = void (*)(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// The labelled multi-line report (mode 0, option -n). Prints name as it is
// given: the driver passes it in its shown form (show_name).
void render_nice(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// One line per block (mode 1, option -c). Shows each byte of name below 32
// and the byte 127 as "?", as show_name does, and pads the name's column
// by the length of that form. Whether the file is named after the block's
// project is told by the base name of name.
void render_compact(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// One "key<TAB>value" line per field (mode 2, option -r). Takes the name as
// it is and writes it as escape_name does.
void render_raw(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// render_raw for a file named by its path (--paths): the filename value is
// the whole path, escaped as escape_name does, never cut.
void render_raw_path(const VersionInfoBlock *b, const char *path, uint32_t file_size);

// The software version string alone on a line (mode 3, option -s).
void render_sw_version(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// Copies the NUL-terminated text src into dst, which holds capacity bytes
// (at least 1), writing the text replacement in place of every occurrence of
// ch. At most capacity - 1 characters are written, so the last replacement
// may be cut in the middle; dst is always NUL-terminated. Returns dst.
char *replace_char(char *dst, size_t capacity, const char *src, char ch, const char *replacement);

// ---------------------------------------------------------------------------
// File names: any byte but NUL may stand in one, control bytes among them,
// which a terminal acts on (an escape sequence may clear the screen) and
// which would break a line of the raw report in two.

// The byte as a terminal is shown it: "?" for a byte below 32 or the byte
// 127, every other byte (those of UTF-8 names among them) as it is.
inline char shown_char(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 32 || u == 127 ? '?' : c;
}

// True when text holds a byte that shown_char changes.
bool needs_showing(const char *text);

// Copies the NUL-terminated text src into dst, which holds size bytes (at
// least 1), each byte as shown_char gives it. At most size - 1 bytes are
// written; dst is always NUL-terminated. Returns dst.
char *show_name(char *dst, size_t size, const char *src);

// The raw report's form of a file name: copies src into dst, which holds
// capacity bytes (at least 1), writing each space as "%20" and each byte
// below 32 and the byte 127 as "%" and two upper-case hexadecimal digits,
// so that the value is one token on one line. "%" itself and bytes from
// 128 up stay as they are. At most capacity - 1 characters are written, so
// the last escape may be cut in the middle, as replace_char cuts; dst is
// always NUL-terminated. Returns dst.
char *escape_name(char *dst, size_t capacity, const char *src);

// ---------------------------------------------------------------------------
// JSON. A document is written as it goes, value by value, on a stream; no
// part of it is held. Strings are UTF-8: a text is written as it is where
// it is valid UTF-8, with '"', '\\', the bytes below 32 and the byte 127
// escaped (\n \t \r \b \f where JSON has a short form, else \u00XX); each
// byte that begins no valid UTF-8 sequence is written as U+FFFD. Where the
// exact bytes matter (file names), they follow in base64 (json_name).

// The length of the valid UTF-8 sequence at p, of which n bytes are
// available (at least 1): 1 to 4; 0 when p[0] begins no valid sequence
// within those n bytes (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
size_t utf8_sequence(const unsigned char *p, size_t n);

// True when the length bytes at text are valid UTF-8 as a whole.
bool utf8_valid(const unsigned char *text, size_t length);

// The most bytes that json_escape writes for one byte or sequence of src.
constexpr size_t JSON_ESCAPE_PIECE_MAX = 6;

// Writes the escaped form of the length bytes at src (any bytes, NUL
// included) into dst, without quotes and without a terminator: as many
// bytes or sequences of src, from its start, as fit whole into capacity.
// Returns the number of bytes written and sets *consumed to the number of
// bytes of src they stand for. A capacity of JSON_ESCAPE_PIECE_MAX or more
// always consumes something when length is above 0.
size_t json_escape(char *dst, size_t capacity, const unsigned char *src, size_t length, size_t *consumed);

// Writes the length bytes at text as one JSON string, quotes included.
void json_write_string(FILE *out, const char *text, size_t length);

// Writes the length bytes at bytes as one JSON string of their base64 form
// (RFC 4648, with padding).
void json_write_base64(FILE *out, const unsigned char *bytes, size_t length);

// The most levels of objects and arrays that a JsonWriter nests.
constexpr int JSON_MAX_DEPTH = 8;

struct JsonLevel {
    bool empty; // no member written yet
    bool lines; // each member on a line of its own
    char closer;
};

// A document being written: the stream and the open objects and arrays.
struct JsonWriter {
    FILE *out;
    int depth;
    JsonLevel levels[JSON_MAX_DEPTH];
    // Set when a call nested deeper than JSON_MAX_DEPTH or closed more than
    // was open: a fault of the caller, which the tests look for.
    bool broken;
};

// Starts a document on out, with nothing open.
void json_start(JsonWriter *w, FILE *out);

// Each of the calls below writes one value: as the member key of the open
// object, or as the next element of the open array (key null), or as the
// document itself. The separators come from the writer.

// Opens an object or an array; with lines, each of its members goes on a
// line of its own, and its closing bracket too.
void json_open_object(JsonWriter *w, const char *key, bool lines);
void json_open_array(JsonWriter *w, const char *key, bool lines);

// Closes the innermost open object or array; closing the document ends
// its line.
void json_close(JsonWriter *w);

// The NUL-terminated text as a string.
void json_string(JsonWriter *w, const char *key, const char *text);

// A file name or path: the NUL-terminated text as a string and, when it is
// not valid UTF-8, its exact bytes in base64 as the member bytes_key, right
// after it (so only inside an object).
void json_name(JsonWriter *w, const char *key, const char *bytes_key, const char *text);

void json_number(JsonWriter *w, const char *key, int64_t value);
void json_bool(JsonWriter *w, const char *key, bool value);
void json_null(JsonWriter *w, const char *key);

// One block as an object: offset (where it begins in its file), byte_order
// ("little" or "big", the order it was written in), sw_version, release
// (the release descriptor), then every field that its format version holds
// under the raw report's keys, in the raw report's order: numbers as their
// unsigned 32-bit values, texts whole, with nothing rewritten.
void render_json_block(JsonWriter *w, const VersionInfoBlock *b, int64_t offset, bool big_endian);
