// What both backends do before they touch a device.
#include <cstdio>

#include "backend.h"

static int open_errors[COMPORT_COUNT];

void note_open_error(int index, int code) { open_errors[index] = code; }

int ComportOpenError(int index)
{
    if (index < 0 || index >= COMPORT_COUNT)
        return 0;
    return open_errors[index];
}

void port_say(int verbose, const char *message)
{
    if (verbose)
        puts(message);
}

int open_refused(int index, int baud, int verbose)
{
    if (index < 0 || index >= COMPORT_COUNT) {
        port_say(verbose, "illegal comport number");
        return 1;
    }
    open_errors[index] = 0;
    // Printed whatever verbose says: the caller asked for a rate that no
    // port can run.
    if (!baud_accepted(baud)) {
        puts("invalid baudrate");
        return 1;
    }
    return 0;
}
