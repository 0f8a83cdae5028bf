// The four report renderers, one per report mode, all of the Renderer type;
// replace_char, the space rewriting of the raw report; and the safe forms of
// a file name: escape_name for the raw report, and for everything else that
// a terminal shows show_name with shown_char and needs_showing. Every
// renderer prints on standard output only, returns nothing and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>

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
