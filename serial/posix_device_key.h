// SPDX-License-Identifier: MIT
// What names a terminal device on Linux, whatever path reached it.
#ifndef CARDLINE_POSIX_DEVICE_KEY_H
#define CARDLINE_POSIX_DEVICE_KEY_H

#include <cstddef>

#include <sys/types.h>

// 1 when device is the slave end of a Unix 98 pseudo-terminal.
int posix_is_pty_slave(dev_t device);

// The key and instance of the character device open on fd, as
// ComportDeviceKey gives them: "char-MAJOR-MINOR", and for a
// pseudo-terminal when its node was made (a number the kernel hands out
// again once the emulator that had it is gone); 1 when fd is one.
int posix_device_key(int fd, char *key, size_t key_size, char *instance, size_t instance_size);

#endif
