// SPDX-License-Identifier: MIT
#include "read_for.h"

#include <chrono>

#include <poll.h>
#include <unistd.h>

// Collects bytes until ms have passed, polling only for the time still left so that a steady
// stream cannot stretch the wait; a failed poll, end of file or read error returns early with what
// has come.
std::string read_for(int fd, int ms)
{
    using Clock = std::chrono::steady_clock;
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return got;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return got;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return got;
        got.append(chunk, static_cast<std::size_t>(n));
    }
}
