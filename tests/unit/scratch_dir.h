// Scratch folders for the tests that touch files: a fresh folder under the
// system's temporary folder, removed with its contents at the end, a guard
// that works in a folder for a while, and the names in the current folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

class ScratchDir {
public:
    ScratchDir()
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        // create_directory fails on a name that is taken, so a folder left
        // behind or made by a test running beside this one is never shared.
        for (int i = 0; i < 10000; i++) {
            std::filesystem::path candidate = base / ("vv-unit-" + std::to_string(i));
            if (std::filesystem::create_directory(candidate, ec)) {
                root_ = candidate;
                return;
            }
        }
        ADD_FAILURE() << "cannot make a scratch folder in " << base.string();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &root() const { return root_; }

    // The full path of rel inside the folder, in the platform's spelling.
    std::string path(const char *rel) const { return (root_ / rel).make_preferred().string(); }

    // Writes a file of size bytes, all of them fill, with the folders above
    // it, and returns its full path.
    std::string file(const char *rel, size_t size, char fill = 'x') const
    {
        std::filesystem::path p = root_ / rel;
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary);
        std::string bytes(size, fill);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << p.string();
        return path(rel);
    }

    // Makes a folder with the folders above it and returns its full path.
    std::string dir(const char *rel) const
    {
        std::error_code ec;
        std::filesystem::create_directories(root_ / rel, ec);
        EXPECT_FALSE(ec) << rel;
        return path(rel);
    }

private:
    std::filesystem::path root_;
};

// Makes dir the current folder until the guard goes.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path &dir) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~InDirectory()
    {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

private:
    std::filesystem::path previous_;
};

// The names in the current folder, sorted.
inline std::vector<std::string> names_here()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
