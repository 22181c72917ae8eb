// SPDX-License-Identifier: MIT
// The names Windows keeps for its devices, as a pull into a folder must not
// take a card file's name for a file.
#include <gtest/gtest.h>

#include "windows_device_names.h"

namespace {

TEST(WindowsDeviceNames, TheStemDecidesInAnyCaseWithAnyExtension)
{
    const std::pair<const char *, int> names[] = {
        {"nul", 1},         {"NUL", 1},          {"nul.txt", 1},     {"Nul.tar.gz", 1},
        {"AUX", 1},         {"aux.log", 1},      {"con", 1},         {"Con.", 1},
        {"prn...", 1},      {"CONIN$", 1},       {"conout$.txt", 1}, {"com7", 1},
        {"COM0", 1},        {"com9.bin", 1},     {"lpt1 .log", 1},   {"LPT9", 1},
        {"nul ", 1},        {"com\xC2\xB9", 1},  {"LPT\xC2\xB3.x", 1},
        // Not a device: more or other letters, a number beyond one digit,
        // a superscript beyond three, a leading space or dot.
        {"null", 0},        {"nul_", 0},         {"auxiliary.txt", 0}, {"com10", 0},
        {"com", 0},         {"lpt", 0},          {"comx", 0},        {"com\xC2\xB4", 0},
        {" nul", 0},        {".nul", 0},         {"console.log", 0}, {"", 0},
        {"day1.txt", 0},    {"conin", 0},        {"com1x.txt", 0},
    };
    for (const auto &[name, device] : names)
        EXPECT_EQ(is_windows_device_name(name), device) << '"' << name << '"';
}

} // namespace
