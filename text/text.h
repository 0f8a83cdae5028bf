// Texts computed from a block: the software version string, the release
// descriptor and the names of the version groups. Exports
// format_sw_version, format_release_descriptor and version_group_name.
// Every function here only reads the block and never fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block.h"

// The least buffer sizes that hold every possible text, terminator included.
constexpr size_t SW_VERSION_MIN_SIZE = 24;
constexpr size_t RELEASE_DESCRIPTOR_MIN_SIZE = 27;

// Writes the software version string of the block, such as
// "R.2020.09.000128638" or "N.2021.03.000130211MX" (19 to 23 characters),
// into buf, which holds size bytes, and returns buf. With size of at least
// SW_VERSION_MIN_SIZE the whole text always fits; a smaller buffer receives
// as much as fits, NUL-terminated.
char *format_sw_version(char *buf, size_t size, const VersionInfoBlock *b);

// Writes the release descriptor of the block, such as
// "Release Sep 2020 SP1 RC2", "Pre-Release RC3" or "Nightly Build" (at most
// 26 characters, possibly empty), into buf, which holds size bytes, and
// returns buf. Sizes from RELEASE_DESCRIPTOR_MIN_SIZE up hold every text.
char *format_release_descriptor(char *buf, size_t size, const VersionInfoBlock *b);

// Returns the name of a version group: "VANTREX" for 0, "RERUDEZAR" for 1,
// and a null pointer for every other group, which has no name.
const char *version_group_name(uint32_t group);
