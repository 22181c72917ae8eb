// SPDX-License-Identifier: MIT
// A scratch folder removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cardline-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in folder, hidden ones included, sorted: a copy's new file
// left beside its target shows here.
inline std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compares file contents without printing megabytes: on a mismatch it tells
// the sizes and the first differing offset.
inline ::testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at offset " << at;
}

// size random bytes that include every value the line must not mistake for
// anything else: NUL, CR, LF, ^Z and 0xFF.
inline std::string random_bytes(std::size_t size, unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(gen() & 0xFF);
    const char special[] = {0x00, 0x0D, 0x0A, 0x1A, static_cast<char>(0xFF)};
    for (std::size_t i = 0; i < sizeof special && i < size; i++)
        bytes[i * size / sizeof special] = special[i];
    return bytes;
}
