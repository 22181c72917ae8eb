// SPDX-License-Identifier: MIT
// The calls of the Microsoft C runtime the programs' Windows sources make,
// for building them on a Linux host: the console's on the host's C library,
// the handle and wide-name ones in wide_files_double.cpp.  Windows declares
// _wfopen in <stdio.h> and the _O_ flags in <fcntl.h>; they are here, so
// that the host's own headers stay as they are.
#pragma once

#include <cstdint>
#include <cstdio>

#include <unistd.h>

inline int _fileno(FILE *stream) { return fileno(stream); }
inline int _dup(int fd) { return dup(fd); }
inline int _dup2(int from, int to) { return dup2(from, to) == to ? 0 : -1; }
inline int _setmode(int, int mode) { return mode; } // no text mode here
inline int _isatty(int fd) { return isatty(fd); }

#define _O_WRONLY 0x0001
#define _O_BINARY 0x8000

std::intptr_t _get_osfhandle(int fd);
int _open_osfhandle(std::intptr_t handle, int flags);
FILE *_fdopen(int fd, const char *mode);
int _close(int fd);
FILE *_wfopen(const wchar_t *path, const wchar_t *mode);
