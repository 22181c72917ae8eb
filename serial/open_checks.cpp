// What both backends do before they touch a device.
#include <cstdio>

#include "backend.h"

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
    // Printed whatever verbose says: the caller asked for a rate that no
    // port can run.
    if (!baud_accepted(baud)) {
        puts("invalid baudrate");
        return 1;
    }
    return 0;
}
