// SPDX-License-Identifier: MIT
// The small text files through which Linux tells of its devices and
// processes (/sys, /proc), read in one place, and where /sys is.
#ifndef CARDLINE_POSIX_SYSTEM_FILES_H
#define CARDLINE_POSIX_SYSTEM_FILES_H

#include <cstddef>

// The first line of the file at path, without its line end, into text;
// "" when the file cannot be read.
void posix_first_line(const char *path, char *text, size_t size);

// The rest of the first line of the file at path that begins with key
// (such as "tty-index:"), without its line end, into text; 0 when there is
// none or the file cannot be read.  Lines are read up to 128 bytes.
int posix_keyed_line(const char *path, const char *key, char *text, size_t size);

// The number the file at path begins with (after white space), or -1.
long posix_number_in(const char *path);

// /sys, or a scratch tree of the same shape that a test build points the
// module at (its port table's object carries the root).
extern const char *const sysfs_root;

// /proc as the walk for a port's holder reads it, or a scratch tree of the
// same shape (processes' fd, fdinfo and comm) that a test build points it
// at.  What the module reads of its own process is the real /proc's.
extern const char *const proc_root;

// /dev/serial, where udev keeps a link by-id and by-path to each serial
// device, or a scratch tree of the same shape.
extern const char *const serial_links_root;

#endif
