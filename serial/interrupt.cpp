// SPDX-License-Identifier: MIT
// The module's interruption flag.  It is set from a signal handler (POSIX)
// or from the console's control thread (Win32), so it is the one type both
// may write without a lock.
#include <csignal>

#include "rs232.h"

static volatile std::sig_atomic_t interrupted = 0;

void InterruptComports(void) { interrupted = 1; }

int ComportInterrupted(void) { return interrupted ? 1 : 0; }
