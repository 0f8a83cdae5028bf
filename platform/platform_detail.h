// What of the platform layer only the tests use: the trimming of system
// texts, and hooks that each let a test change a file at the one moment a
// race would, between a check and the step that relies on it.
#pragma once

#include "platform/platform.h"

// Cuts the end of text in place: while it is not empty and its last byte,
// read as a signed 8-bit value, is below the space (32), that byte becomes
// the NUL. This removes the CR LF that ends system texts; bytes of 128 and
// above read as negative and go as well when they end the text, and a
// trailing space stops the cut. Returns the new length.
int platform_trim_error_text(char *text);

// Test hook: when set, platform_open_read and platform_open_known_file call
// it with the path just before they open the file, so that a test can
// change the file between the size query and the read. Null, and so never
// called, unless a test sets it.
extern void (*platform_before_open)(const char *path);

// Test hook: when set, platform_temp_create calls it with each name it is
// about to try, whose last PLATFORM_TEMP_RANDOM characters are the random
// part; the hook may change them. Null, and so never called, unless a test
// sets it.
extern void (*platform_before_temp_create)(char *name);

// Test hook: when set, platform_temp_commit calls it with the target's file
// just before it checks the file and moves the temporary file onto it. Null,
// and so never called, unless a test sets it.
extern void (*platform_before_temp_commit)(const char *file);
