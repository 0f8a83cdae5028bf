// Whole-file helpers for tests: read, write and look for a file.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Reads the file at path whole into *out. Returns false when it cannot be
// opened.
inline bool read_whole(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Writes data as the whole file at path. Returns false when that fails.
inline bool write_whole(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return bool(out);
}

// True when a file at path can be opened for reading.
inline bool exists(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bool(in);
}
