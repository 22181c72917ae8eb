// SPDX-License-Identifier: MIT
// Exact line rates on Linux.  termios2 lives in a source of its own because
// <asm/termbits.h> cannot share a translation unit with <termios.h>.
#ifndef CARDLINE_POSIX_SPEED_H
#define CARDLINE_POSIX_SPEED_H

// Sets input and output rate of the terminal fd to baud bits per second,
// any value; 0 on success, -1 with errno set.
int posix_set_speed(int fd, int baud);

// The output rate the terminal reports, or -1 with errno set.
int posix_get_speed(int fd);
// The input rate the terminal reports, or -1 with errno set.
int posix_get_input_speed(int fd);

// A terminal's whole settings, exact rate included, kept in a form the
// sources that include <termios.h> can hold.
struct LineSettings {
    alignas(8) unsigned char raw[64];
};

// 0 on success, -1 with errno set.
int posix_save_settings(int fd, LineSettings *saved);
int posix_restore_settings(int fd, const LineSettings *saved);

#endif
