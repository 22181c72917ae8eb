// SPDX-License-Identifier: MIT
// cardemu's line: the device it serves is raw with VMIN 1, and the
// descriptors it holds close what they replace.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "line.h"

namespace {

using cardemu::Fd;

// A read of 0 bytes must mean a hung-up line: with VMIN 0 an empty
// non-blocking read would return 0 too, and cardemu would take its line for
// closed.
TEST(Line, ADeviceServedIsRawWithVmin1)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 5;
    tio.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    {
        auto line = cardemu::open_device(name, 9600);
        ASSERT_TRUE(line.ok()) << line.error;
        ASSERT_EQ(tcgetattr(slave, &tio), 0);
        EXPECT_EQ(tio.c_cc[VMIN], 1);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
    }
    EXPECT_EQ(close(slave), 0);
    EXPECT_EQ(close(master), 0);
}

TEST(Line, AnFdClosesWhatItReplacesAndKeepsItselfOnASelfMove)
{
    Fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const int first = fd.get();
    fd = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_NE(fd.get(), first);
    EXPECT_EQ(fcntl(first, F_GETFD), -1); // closed by the assignment
    const int second = fd.get();
    Fd &same = fd;
    fd = std::move(same);
    EXPECT_EQ(fd.get(), second);
    EXPECT_NE(fcntl(second, F_GETFD), -1);
}

} // namespace
