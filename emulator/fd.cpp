// SPDX-License-Identifier: MIT
#include "fd.h"

#include <unistd.h>

namespace cardemu {

// Closes the descriptor held so far, then takes over other's; self-assignment must not close the
// one being kept.
Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace cardemu
