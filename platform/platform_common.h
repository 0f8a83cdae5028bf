// Pieces that both platform layers share, and the calls of each layer that
// only those pieces use.
#pragma once

#include <cstddef>
#include <cstdio>

// Copies text with its terminator into out (size bytes) when it fits.
// Returns its length, or -1 when it does not fit (out is then empty).
int platform_copy_text(const char *text, char *out, size_t size);

// Starts command through the system's command interpreter with its
// standard output on the returned stream, or returns null when it cannot
// be started.
FILE *platform_open_command(const char *command);

// Waits for the command of a stream from platform_open_command to end and
// closes the stream. Returns the command's exit status (0 to 255), or -1
// when it did not end by itself or the wait failed.
int platform_close_command(FILE *pipe);

// Stores in *text the system's message for the most recent failure of a
// platform call, as the system words it (it may end in a line end). Returns
// 0 with *text owned by the caller until it is released with
// platform_release_error_text, or -1 with *text null when the system has no
// text for the failure. platform_error_message is built on it.
int platform_error_text(char **text);

// Releases a text from platform_error_text. Returns 0.
int platform_release_error_text(char *text);
