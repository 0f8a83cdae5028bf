// What an end-to-end case describes in text: the files to build before its
// runs (inputs.txt, one verb a line; the verbs are the rows of a table in
// case_files.cpp) and the arguments of a run (args, one a line). The
// formats are documented with the cases, in tests/cli/runner.cpp. POSIX
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds in the current folder the files that the description at path
// gives; a path that does not exist describes no files. The names of its
// "hold" lines are appended to *held. Returns true, or false with *error
// naming the line and what is wrong with it (what the lines before it
// built stays).
bool build_case_inputs(const std::string &path, std::vector<std::string> *held, std::string *error);

// Reads the arguments of a run from the file at path and appends them to
// *args. Returns true, or false with *error when the file cannot be read or
// one of its "@" lines is malformed.
bool read_case_args(const std::string &path, std::vector<std::string> *args, std::string *error);

// Reads a size: a whole number (decimal, 0x hexadecimal or 0 octal),
// optionally followed by K, M or G for 2^10, 2^20 or 2^30. Returns false,
// leaving *out undefined, for anything else.
bool parse_size(const std::string &text, uint64_t *out);
