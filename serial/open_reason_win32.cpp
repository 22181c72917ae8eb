// SPDX-License-Identifier: MIT
// Why an open failed, in the system's words, with what to do for the two
// failures users meet first: a port another program holds, and a COM
// number the machine does not have.
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "backend.h"
#include "rs232.h"

void port_say_why(int index)
{
    const char *device = port_device(index);
    int code = ComportOpenError(index);
    char text[256];
    ComportSystemText(static_cast<unsigned long>(code), 0, text, sizeof text);
    const char *advice = "";
    // Windows keeps a port to one handle and says "access denied" to the
    // second, but also to a user the port's rights leave out.  The advice
    // goes on lines of its own, to fit a console after the system's text.
    if (code == ERROR_ACCESS_DENIED)
        advice = ";\nanother program holds the port, or the port's rights leave this user "
                 "out:\nclose that program and try again";
    else if (code == ERROR_SHARING_VIOLATION)
        advice = ";\nanother program holds the port: close it and try again";
    else if (code == ERROR_FILE_NOT_FOUND)
        advice = ";\nno such port: Device Manager lists the ports under Ports (COM & LPT)";
    printf("%s: %s%s\n", device, text, advice);
}
