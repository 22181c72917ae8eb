// SPDX-License-Identifier: MIT
// Why an open failed, in the system's words, with what to do for the two
// failures users meet first: no permission, and a port another program holds.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "rs232.h"

void port_say_why(int index)
{
    const char *device = port_device(index);
    int code = ComportOpenError(index);
    const char *advice = "";
    if (code == EACCES || code == EPERM)
        advice =
            "; add the user to the dialout group (usermod -aG dialout USER), then log in again";
    else if (code == EBUSY)
        advice = "; another program holds the port: close it and try again";
    printf("%s: %s%s\n", device, strerror(code), advice);
}
