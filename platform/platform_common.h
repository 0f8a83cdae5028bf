// Pieces that both platform layers share.
#pragma once

#include <cstddef>
#include <cstdio>

// Copies text with its terminator into out (size bytes) when it fits.
// Returns its length, or -1 when it does not fit (out is then empty).
int platform_copy_text(const char *text, char *out, size_t size);

// Reads stream to its end into out (size bytes, at least 1), keeping what
// fits in size - 1 bytes, NUL-terminated. Returns false when some did not.
bool platform_read_all(FILE *stream, char *out, size_t size);
