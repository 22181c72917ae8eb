// SPDX-License-Identifier: MIT
#include "posix_speed.h"

#include <cstring>

#include <asm/termbits.h>
#include <sys/ioctl.h>

// Reads and writes a terminal's settings through the termios2 ioctls, which carry the rates as
// plain numbers. A speed change starts from the current settings, so everything but the rates
// stays as it was.
int posix_set_speed(int fd, int baud)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    // BOTHER takes the rate as a number: glibc's cfsetspeed refuses 128000,
    // 256000 and 345600.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    // TCSETS2 applies the change at once, without waiting for queued output to drain.
    return ioctl(fd, TCSETS2, &tio);
}

// The save copies sizeof tio bytes into raw, so a termios2 larger than its 64 bytes has to stop
// the build.
static_assert(sizeof(struct termios2) <= sizeof(LineSettings::raw), "LineSettings too small");

int posix_save_settings(int fd, LineSettings *saved)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    memcpy(saved->raw, &tio, sizeof tio);
    return 0;
}

int posix_restore_settings(int fd, const LineSettings *saved)
{
    struct termios2 tio;
    memcpy(&tio, saved->raw, sizeof tio);
    return ioctl(fd, TCSETS2, &tio);
}

int posix_get_speed(int fd)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return static_cast<int>(tio.c_ospeed);
}

int posix_get_input_speed(int fd)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return static_cast<int>(tio.c_ispeed);
}
