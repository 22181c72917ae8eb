// SPDX-License-Identifier: MIT
// Linux device names, most common adapters first.  SERIAL_DEVICE_DIR is the
// folder the names live in, SYSFS_ROOT where /sys is, PROC_ROOT where the
// walk for a port's holder finds the processes and SERIAL_LINKS_ROOT where
// udev keeps the names that stay, all fixed at build time (tests point them
// elsewhere).
#include <cstring>

#include "backend.h"
#include "posix_system_files.h"

#ifndef SERIAL_DEVICE_DIR
#define SERIAL_DEVICE_DIR "/dev/"
#endif
#ifndef SYSFS_ROOT
#define SYSFS_ROOT "/sys"
#endif

#ifndef PROC_ROOT
#define PROC_ROOT "/proc"
#endif
#ifndef SERIAL_LINKS_ROOT
#define SERIAL_LINKS_ROOT "/dev/serial"
#endif

const char *const sysfs_root = SYSFS_ROOT;
const char *const proc_root = PROC_ROOT;
const char *const serial_links_root = SERIAL_LINKS_ROOT;

#define DEV(name) SERIAL_DEVICE_DIR name

// Laid out as a table.
// clang-format off
const char *const comports[COMPORT_COUNT] = {
    DEV("ttyUSB0"), DEV("ttyUSB1"), DEV("ttyUSB2"), DEV("ttyUSB3"),
    DEV("ttyUSB4"), DEV("ttyUSB5"), DEV("ttyUSB6"), DEV("ttyUSB7"),
    DEV("ttyACM0"), DEV("ttyACM1"), DEV("ttyACM2"), DEV("ttyACM3"),
    DEV("ttyACM4"), DEV("ttyACM5"), DEV("ttyACM6"), DEV("ttyACM7"),
    DEV("ttyS0"),   DEV("ttyS1"),   DEV("ttyS2"),   DEV("ttyS3"),
    DEV("ttyS4"),   DEV("ttyS5"),   DEV("ttyS6"),   DEV("ttyS7"),
    DEV("ttyAMA0"), DEV("ttyAMA1"), DEV("ttyAMA2"), DEV("ttyAMA3"),
    DEV("rfcomm0"), DEV("rfcomm1"), DEV("rfcomm2"), DEV("rfcomm3"),
};
// clang-format on

const int comport_prefix_length = sizeof(SERIAL_DEVICE_DIR) - 1;

// Any path is a device: the user's own, a pseudo-terminal or a link under
// /dev/serial included, opened as given.
int device_of_name(const char *name, char *device, int size)
{
    size_t length = strlen(name);
    if (name[0] != '/' || length >= static_cast<size_t>(size))
        return 0;
    memcpy(device, name, length + 1);
    return 1;
}
