// SPDX-License-Identifier: MIT
// The emulator's end of the serial line: a pseudo-terminal it creates, or a
// real serial device.
#pragma once

#include <string>

#include "fd.h"
#include "result.h"

namespace cardemu {

struct Line {
    Fd fd;            // read requests from and write answers to this
    Fd slave;         // held open so the line survives clients closing it
    std::string name; // the device the programs open
};

Result<Line> open_pseudo_terminal();
Result<Line> open_device(const std::string &path, int baud);

// The exclusive mode a client of the pseudo-terminal left on when it died
// (killed, crashed) is turned off once no process holds the line's lock, as
// the kernel does at the last close of a real serial device: the slave kept
// open here would otherwise lock out every later client.  A client that is
// alive holds the lock, and its mode stays.
void release_abandoned_exclusive(const Line &line);
// The same for the slave end slave of a pseudo-terminal held open elsewhere.
void release_abandoned_exclusive(int slave);

} // namespace cardemu
