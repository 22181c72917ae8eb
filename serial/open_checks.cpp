// SPDX-License-Identifier: MIT
// What both backends do before they touch a device, and the one place an
// open's failures are worded.
#include <cstdio>

#include "backend.h"

int ComportOpenError(int index)
{
    if (!index_in_table(index, 0))
        return 0;
    return port_shared(index)->open_error;
}

int open_refused(int index, int baud, int verbose)
{
    if (!index_in_table(index, verbose))
        return 1;
    port_shared(index)->open_error = 0;
    // Printed whatever verbose says: the caller asked for a rate that no
    // port can run.  The rates follow on a line of their own, for a user
    // who wants to know which there are.
    if (!baud_accepted(baud)) {
        puts("invalid baudrate");
        if (verbose)
            print_accepted_rates();
        return 1;
    }
    return 0;
}

void open_step_failed(int index, int verbose, int step, int code)
{
    port_shared(index)->open_error = code;
    if (!verbose)
        return;
    switch (step) {
    case OPEN_DEVICE:
        puts("unable to open comport");
        port_say_why(index);
        break;
    case OPEN_DCB: puts("unable to set comport dcb settings"); break;
    case OPEN_CFG: puts("unable to set comport cfg settings"); break;
    case OPEN_TIMEOUTS: puts("unable to set comport time-out settings"); break;
    }
}
