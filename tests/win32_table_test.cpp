// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "rs232.h"

namespace {

// Indexes count from 0 and COM numbers from 1, so index 8 is COM9 and index 31 is COM32. The
// samples sit at both ends of the table and on either side of the step from one digit to two.
TEST(Win32PortTable, DeviceNamespacePathsAndDisplayNames)
{
    struct Case {
        int index;
        const char *path;
        const char *name;
    } cases[] = {{0, "\\\\.\\COM1", "COM1"},
                 {8, "\\\\.\\COM9", "COM9"},
                 {9, "\\\\.\\COM10", "COM10"},
                 {31, "\\\\.\\COM32", "COM32"}};
    EXPECT_EQ(ComportCount(), 32);
    for (const Case &c : cases) {
        EXPECT_STREQ(ComportName(c.index), c.path);
        EXPECT_STREQ(ShortportName(c.index), c.name);
    }
    // The sweep works out each name from its index, so a wrong entry between the samples fails
    // too.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(std::string(ShortportName(i)), "COM" + std::to_string(i + 1));
}

TEST(Win32PortTable, IndexOutsideTheTable)
{
    // The nearest indexes outside 0 to 31. Index 32 gives null while no port beyond the table has
    // been named; the next test names COM33 and gets that same index.
    for (int index : {-1, 32}) {
        // Not null to begin with, so the checks below pass only if the calls returned null.
        const char *path = "x";
        const char *name = "x";
        EXPECT_EQ(stdout_of([&] {
                      path = ComportName(index);
                      name = ShortportName(index);
                  }),
                  "illegal comport number\nillegal comport number\n");
        EXPECT_EQ(path, nullptr);
        EXPECT_EQ(name, nullptr);
    }
}

// COMn by its name, any n from 1 to 9999 in any case, or by its path
// \\.\COMn: the table's own get their index, others the named port's.
TEST(Win32PortTable, ComNByItsName)
{
    struct Case {
        const char *name;
        int index; // -1: no port name
        const char *shown;
    } cases[] = {
        {"COM1", 0, "COM1"},
        {"com32", 31, "COM32"},
        {"COM33", 32, "COM33"},
        {"cOm9999", 32, "COM9999"},
        {"COM0", -1, ""},
        {"COM010", -1, ""},
        {"COM10000", -1, ""},
        {"COM", -1, ""},
        {"COM1 ", -1, ""},
        // The port's own path is the port.
        {"\\\\.\\COM3", 2, "COM3"},
        {"\\\\.\\com45", 32, "COM45"},
        {"\\\\.\\", -1, ""},
        {"\\\\.\\COM0", -1, ""},
        {"/dev/ttyUSB0", -1, ""},
        {"LPT1", -1, ""},
        {"3", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // COM33 and cOm9999 both give index 32, so the names must be checked before the next port
        // is named.
        ASSERT_EQ(ComportNamed(c.name), c.index);
        if (c.index >= 0) {
            EXPECT_STREQ(ShortportName(c.index), c.shown);
            EXPECT_EQ(std::string(ComportName(c.index)), std::string("\\\\.\\") + c.shown);
        }
    }
}

} // namespace
