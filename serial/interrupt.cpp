// SPDX-License-Identifier: MIT
// The module's stops.  They are counted from a signal handler (POSIX) or
// from the console's control thread (Win32), so the counts are the one type
// both may write without a lock.
#include <csignal>

#include "backend.h"
#include "rs232.h"

static volatile std::sig_atomic_t stops = 0;
static volatile std::sig_atomic_t stops_taken = 0;

void InterruptComports(void)
{
    // Two are all that matter: the first finishes the request on its way,
    // the second ends everything at once.
    int now = stops < 2 ? stops + 1 : 2;
    stops = now;
    port_wake_waits(now);
}

int ComportInterrupted(void) { return stops > 0 ? 1 : 0; }

int ComportStops(void) { return stops; }

void ComportTakeStop(void)
{
    stops_taken = stops;
    port_stop_taken();
}

int port_wait_cut(int writing)
{
    if (writing)
        return stops >= 2;
    return stops > stops_taken;
}
