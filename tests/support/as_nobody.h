// SPDX-License-Identifier: MIT
// For a death test: the rest of the child runs as the user nobody, which
// the rights of a device leave out, with its standard output on standard
// error, where the test matches it.
#pragma once

#include <cstdio>
#include <functional>

#include <unistd.h>

// Runs body as nobody and exits with its result (3 or 4 when the child could
// not become nobody or move its output).
[[noreturn]] inline void exit_as_nobody(const std::function<int()> &body)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(3);
    if (dup2(2, 1) < 0)
        _exit(4);
    int result = body();
    std::fflush(stdout);
    _exit(result);
}
