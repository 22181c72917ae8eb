// SPDX-License-Identifier: MIT
// The one-line files through which Linux tells of its devices and
// processes (/sys, /proc).
#ifndef CARDLINE_POSIX_FIRST_LINE_H
#define CARDLINE_POSIX_FIRST_LINE_H

#include <cstddef>

// The first line of the file at path, without its line end, into text;
// "" when the file cannot be read.
void posix_first_line(const char *path, char *text, size_t size);

#endif
