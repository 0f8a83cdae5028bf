// The few file-system calls the driver needs, each named for what it
// delivers. platform_win32.cpp maps them onto the Windows kernel functions;
// platform_posix.cpp gives the same results on Linux. Only cli/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>

// The attribute bit of a directory, and the attribute value of a path whose
// attributes cannot be read (every bit set).
constexpr uint32_t PLATFORM_ATTR_DIRECTORY = 0x10;
constexpr uint32_t PLATFORM_ATTR_INVALID = 0xFFFFFFFFu;

// The separator put between a pattern's directory part and a found name.
#ifdef _WIN32
constexpr char PLATFORM_JOIN_SEPARATOR = '\\';
#else
constexpr char PLATFORM_JOIN_SEPARATOR = '/';
#endif

// Returns the attribute mask of path, or PLATFORM_ATTR_INVALID when it cannot
// be read (a missing path, an unreachable drive, no access).
uint32_t platform_file_attributes(const char *path);
