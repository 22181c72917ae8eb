// SPDX-License-Identifier: MIT
// A scratch sysfs tree at the root a test build of the serial module reads
// in place of /sys: terminals of class tty, the devices behind them and
// the character-device entries, made for a test and removed after it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class SysfsTree {
public:
    explicit SysfsTree(std::filesystem::path root) : root_(std::move(root))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~SysfsTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SysfsTree(const SysfsTree &) = delete;
    SysfsTree &operator=(const SysfsTree &) = delete;

    const std::filesystem::path &root() const { return root_; }

    // A folder under the root, with its parents.
    std::filesystem::path folder(const std::string &path) const
    {
        std::filesystem::path made = root_ / path;
        std::filesystem::create_directories(made);
        return made;
    }
    // The file at path under the root, with text and a line end.
    void write(const std::string &path, const std::string &text) const
    {
        std::filesystem::create_directories((root_ / path).parent_path());
        std::ofstream file(root_ / path);
        file << text << "\n";
        ASSERT_TRUE(file.good()) << path;
    }
    // The file at path under the root holding exactly bytes, without a
    // line end of its own.
    void write_bytes(const std::string &path, const std::string &bytes) const
    {
        std::filesystem::create_directories((root_ / path).parent_path());
        std::ofstream file(root_ / path, std::ios::binary);
        file << bytes;
        ASSERT_TRUE(file.good()) << path;
    }
    // A symbolic link at path under the root to the folder target under it,
    // relative as sysfs makes its links.
    void link(const std::string &path, const std::string &target) const
    {
        std::filesystem::path at = root_ / path;
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(root_ / target, at.parent_path()), at);
    }

private:
    std::filesystem::path root_;
};
