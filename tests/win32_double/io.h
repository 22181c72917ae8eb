// SPDX-License-Identifier: MIT
// The console calls of the Microsoft C runtime, on the C library of the
// Linux host, for the Win32 platform source under test.
#pragma once

#include <cstdio>

#include <unistd.h>

inline int _fileno(FILE *stream) { return fileno(stream); }
inline int _isatty(int fd) { return isatty(fd); }
