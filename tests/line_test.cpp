// SPDX-License-Identifier: MIT
// cardemu's line: the device it serves is raw with VMIN 1, the descriptors
// it holds close what they replace, and an answer larger than the line's
// queue waits for room.
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "line.h"
#include "line_io.h"
#include "temp_dir.h"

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

// A program that reads late (a slow host, a paused debugger) leaves the
// line's queue full: the rest of the answer waits for room, and every byte
// arrives once, in order.
TEST(Line, AFullQueueWaitsForRoomAndLosesNothing)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string answer = random_bytes(256 * 1024, 3); // four times a pipe's queue
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char chunk[4096];
        while (received.size() < answer.size() && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {ends[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = read(ends[0], chunk, sizeof chunk);
            if (n > 0)
                received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(cardemu::send_bytes(ends[1], answer, 0));
    reader.join();
    EXPECT_TRUE(same_bytes(received, answer));
    EXPECT_EQ(close(ends[0]), 0);
    EXPECT_EQ(close(ends[1]), 0);
}

} // namespace
