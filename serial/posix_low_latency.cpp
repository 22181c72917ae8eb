// SPDX-License-Identifier: MIT
#include "posix_low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

// Sets the driver's low-latency flag and later puts the old flags back, with SerialFlags carrying
// what the second call needs from the first.
void posix_request_low_latency(int fd, SerialFlags *found)
{
    found->changed = 0;
    struct serial_struct serial;
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    found->flags = serial.flags;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    found->changed = ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void posix_restore_serial_flags(int fd, const SerialFlags *found)
{
    if (!found->changed)
        return;
    struct serial_struct serial;
    // Read afresh, so that only the flags go back and the other fields keep their present values.
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags = found->flags;
    (void)ioctl(fd, TIOCSSERIAL, &serial);
}
