// The four report renderers, one per report mode, all of the Renderer type,
// and replace_char, the space rewriting of the raw report. Every renderer
// prints on standard output only, returns nothing and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block.h"

// A renderer prints the report of one accepted block (host order, sanitised
// texts). name is the file's base name; file_size its size in bytes.
using Renderer = void (*)(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// The labelled multi-line report (mode 0, option -n).
void render_nice(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// One line per block (mode 1, option -c).
void render_compact(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// One "key<TAB>value" line per field (mode 2, option -r).
void render_raw(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// The software version string alone on a line (mode 3, option -s).
void render_sw_version(const VersionInfoBlock *b, const char *name, uint32_t file_size);

// Copies the NUL-terminated text src into dst, which holds capacity bytes
// (at least 1), writing the text replacement in place of every occurrence of
// ch. At most capacity - 1 characters are written, so the last replacement
// may be cut in the middle; dst is always NUL-terminated. Returns dst.
char *replace_char(char *dst, size_t capacity, const char *src, char ch, const char *replacement);
