// SPDX-License-Identifier: MIT
// The names Windows keeps for its devices, as a pull into a folder must not
// take a card file's name for a file.
#include <gtest/gtest.h>

#include "windows_device_names.h"

namespace {

TEST(WindowsDeviceNames, TheStemDecidesInAnyCaseWithAnyExtension)
{
    // clang-format off
    const char *const devices[] = {
        "nul", "NUL", "nul.txt", "Nul.tar.gz", "AUX", "aux.log", "con", "Con.", "prn...",
        "CONIN$", "conout$.txt", "com7", "COM0", "com9.bin", "lpt1 .log", "LPT9", "nul ",
        "com\xC2\xB9", "LPT\xC2\xB3.x", "NUL:", "nul:.txt", "com3:",
    };
    // More or other letters, a number beyond one digit, a superscript
    // beyond three, a leading space or dot; the bytes either side of the
    // digits, half a superscript, one with more after it, a space inside.
    const char *const files[] = {
        "null", "nul_", "auxiliary.txt", "com10", "com", "lpt", "comx", "com\xC2\xB4", " nul",
        ".nul", "console.log", "", "day1.txt", "conin", "com1x.txt", "com/", "com:x", "LPT@",
        "com\xC2", "lpt\xC2\xB9x", "co\xC2\xB9", "conout", "conin$$", "auxx", "prn1", "nul x",
        "cOm\xC2\xB0", "ocom1",
    };
    // clang-format on
    for (const char *name : devices)
        EXPECT_EQ(is_windows_device_name(name), 1) << '"' << name << '"';
    for (const char *name : files)
        EXPECT_EQ(is_windows_device_name(name), 0) << '"' << name << '"';
}

// Bare: the device's name and nothing after it, as a user types it on
// purpose.
TEST(WindowsDeviceNames, ABareNameHasNothingAfterItsStem)
{
    for (const char *name : {"NUL", "nul", "CON", "com3", "LPT1", "CONOUT$"})
        EXPECT_EQ(is_bare_windows_device_name(name), 1) << '"' << name << '"';
    for (const char *name : {"nul.txt", "NUL:", "nul:.txt", "com3.", "aux ", "day1.txt", "null"})
        EXPECT_EQ(is_bare_windows_device_name(name), 0) << '"' << name << '"';
}

} // namespace
