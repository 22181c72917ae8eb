// SPDX-License-Identifier: MIT
// The module's stops.  They are counted from a signal handler (POSIX) or
// from the console's control threads (Win32), each event on a thread of its
// own: the count moves by the platform's atomic swap only.  What the
// program has taken is written by the program's own thread alone.
#include "backend.h"
#include "rs232.h"

static volatile long stops = 0;
static volatile long stops_taken = 0;

static int stops_now(void) { return static_cast<int>(port_swap_count(&stops, 0, 0)); }

void InterruptComports(void)
{
    // Two are all that matter: the first finishes the request on its way,
    // the second ends everything at once.
    long seen = port_swap_count(&stops, 0, 0);
    while (seen < 2) {
        long found = port_swap_count(&stops, seen, seen + 1);
        if (found == seen) {
            seen++;
            break;
        }
        seen = found;
    }
    port_wake_waits(static_cast<int>(seen));
}

int ComportInterrupted(void) { return stops_now() > 0 ? 1 : 0; }

int ComportStops(void) { return stops_now(); }

void ComportTakeStop(void)
{
    stops_taken = stops_now();
    port_stop_taken();
}

int port_wait_cut(int writing)
{
    if (writing)
        return stops_now() >= 2;
    return stops_now() > stops_taken;
}
