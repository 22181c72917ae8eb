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

} // namespace cardemu
