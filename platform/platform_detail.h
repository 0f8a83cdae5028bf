// Test hooks of the platform layer that only the tests use: each lets a
// test change a file at the one moment a race would, between a check and
// the step that relies on it.
#pragma once

#include "platform/platform.h"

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
