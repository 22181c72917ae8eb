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
    // The tree is removed whole, as root: only a scratch folder of the
    // build's own (an absolute path whose last name begins "sysfs") is
    // taken; any other fails the test and is left alone.
    explicit SysfsTree(std::filesystem::path root) : root_(std::move(root).lexically_normal())
    {
        if (!root_.is_absolute() || root_.filename().string().rfind("sysfs", 0) != 0) {
            ADD_FAILURE() << root_ << " is no scratch sysfs folder";
            root_.clear();
            return;
        }
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~SysfsTree()
    {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    SysfsTree(const SysfsTree &) = delete;
    SysfsTree &operator=(const SysfsTree &) = delete;

    const std::filesystem::path &root() const { return root_; }

    // A folder under the root, with its parents.
    std::filesystem::path folder(const std::string &path) const
    {
        if (root_.empty())
            return {};
        std::filesystem::path made = root_ / path;
        std::filesystem::create_directories(made);
        return made;
    }
    // The file at path under the root, with text and a line end.
    void write(const std::string &path, const std::string &text) const
    {
        if (root_.empty())
            return;
        std::filesystem::create_directories((root_ / path).parent_path());
        std::ofstream file(root_ / path);
        file << text << "\n";
        ASSERT_TRUE(file.good()) << path;
    }
    // The file at path under the root holding exactly bytes, without a
    // line end of its own.
    void write_bytes(const std::string &path, const std::string &bytes) const
    {
        if (root_.empty())
            return;
        std::filesystem::create_directories((root_ / path).parent_path());
        std::ofstream file(root_ / path, std::ios::binary);
        file << bytes;
        ASSERT_TRUE(file.good()) << path;
    }
    // A symbolic link at path under the root to the folder target under it,
    // relative as sysfs makes its links.
    void link(const std::string &path, const std::string &target) const
    {
        if (root_.empty())
            return;
        std::filesystem::path at = root_ / path;
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(root_ / target, at.parent_path()), at);
    }

private:
    std::filesystem::path root_;
};
