// SPDX-License-Identifier: MIT
// Waiting on the line: every wait also ends on a stop signal (SIGINT,
// SIGTERM, SIGHUP), which is blocked except while waiting so none is lost.
#pragma once

#include <functional>
#include <string>

#include "line.h"

namespace cardemu {

// Installs the stop signals; false when that fails (errno set).
bool install_signals();

// True once a stop signal has come.
bool stop_requested();

// Waits up to ms (forever when negative) for events on fd; false when a stop
// signal came or the line failed.
bool wait_for(int fd, short events, int ms);

void pause_ms(int ms);

// Writes all of bytes, pausing slow_ms before each byte when it is not 0;
// false when the line failed or a stop signal came.  While it pauses or
// waits for room, meanwhile is called at least every kMeanwhileMs.
constexpr int kMeanwhileMs = 5;
bool send_bytes(int fd, const std::string &bytes, int slow_ms, int pace_baud = 0,
                const std::function<void()> &meanwhile = {});

// Waits (at most two seconds) until the client has read what was written:
// closing a pseudo-terminal master throws away what its slave has not read.
void wait_until_read(const Line &line);

} // namespace cardemu
