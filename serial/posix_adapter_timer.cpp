// SPDX-License-Identifier: MIT
#include "posix_adapter_timer.h"
#include "posix_system_files.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

enum { UNKNOWN = -1, NO_TIMER = 0 };

// The last part of the target of the symbolic link at path, "" if none.
static void link_name(const char *path, char *name, size_t size)
{
    char target[PATH_MAX];
    ssize_t n = readlink(path, target, sizeof target - 1);
    name[0] = '\0';
    if (n <= 0)
        return;
    target[n] = '\0';
    const char *last = strrchr(target, '/');
    last = last != nullptr ? last + 1 : target;
    size_t length = strlen(last);
    if (length >= size)
        length = size - 1; // a longer name is no bus this code knows
    memcpy(name, last, length);
    name[length] = '\0';
}

// Buses whose terminals are UARTs on the machine itself: 8250s on the
// platform, PnP, ACPI or PCI, and the PL011 of ttyAMA on AMBA.
static int uart_bus(const char *bus)
{
    static const char *const buses[] = {"platform", "pnp", "acpi", "pci", "amba", "serial-base"};
    for (const char *known : buses)
        if (strcmp(bus, known) == 0)
            return 1;
    return 0;
}

int posix_adapter_timer_ms(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return UNKNOWN;
    char tty[PATH_MAX];
    snprintf(tty, sizeof tty, "%s/dev/char/%u:%u", sysfs_root, major(st.st_rdev),
             minor(st.st_rdev));
    struct stat entry;
    // A pseudo-terminal has no entry, nor a device behind it.
    if (stat(tty, &entry) != 0)
        return NO_TIMER;
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/device", tty);
    if (stat(path, &entry) != 0)
        return NO_TIMER;
    char bus[64];
    snprintf(path, sizeof path, "%s/device/subsystem", tty);
    link_name(path, bus, sizeof bus);
    if (uart_bus(bus))
        return NO_TIMER;
    if (strcmp(bus, "usb-serial") == 0) {
        snprintf(path, sizeof path, "%s/device/latency_timer", tty);
        long timer = posix_number_in(path);
        return timer >= 0 && timer <= INT_MAX ? static_cast<int>(timer) : UNKNOWN;
    }
    return UNKNOWN;
}
