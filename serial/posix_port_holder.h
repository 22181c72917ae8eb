// SPDX-License-Identifier: MIT
// Which other program has a serial device open, as /proc shows it: asked
// only once something has failed (a busy port, a device that stopped
// answering), since the walk over every process is not free.
#ifndef CARDLINE_POSIX_PORT_HOLDER_H
#define CARDLINE_POSIX_PORT_HOLDER_H

#include <cstddef>

// Another process than this one that has the character device at path
// open, as "NAME, pid PID" into text; 1 when one is found.  On a
// pseudo-terminal a process that holds its master side is the device's
// end (an emulator), not another program.  Processes whose descriptors
// the system does not show this user are not seen.
int posix_port_holder(const char *path, char *text, size_t size);

#endif
