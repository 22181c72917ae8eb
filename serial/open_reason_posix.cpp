// SPDX-License-Identifier: MIT
// Why an open failed, in the system's words, with what to do for the two
// failures users meet first: no permission, and a port another program holds.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "posix_port_holder.h"
#include "rs232.h"

// With the holder named when the system lets us see it.
static void busy_advice(const char *device, char *advice, size_t size)
{
    char holder[128];
    if (posix_port_holder(device, holder, sizeof holder))
        snprintf(advice, size, "; another program holds the port (%s): close it and try again",
                 holder);
    else
        snprintf(advice, size, "; another program holds the port: close it and try again");
}

void port_say_why(int index)
{
    const char *device = port_device(index);
    int code = ComportOpenError(index);
    char advice[192] = "";
    if (code == EACCES || code == EPERM)
        snprintf(advice, sizeof advice,
                 "; add the user to the dialout group (usermod -aG dialout USER), then log in "
                 "again");
    else if (code == EBUSY)
        busy_advice(device, advice, sizeof advice);
    printf("%s: %s%s\n", device, strerror(code), advice);
}
