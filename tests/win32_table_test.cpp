// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "rs232.h"

namespace {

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
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(std::string(ShortportName(i)), "COM" + std::to_string(i + 1));
}

TEST(Win32PortTable, IndexOutsideTheTable)
{
    for (int index : {-1, 32}) {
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

} // namespace
