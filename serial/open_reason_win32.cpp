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
    const char *device = comports[index];
    int code = ComportOpenError(index);
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    // The system's text ends with a period and a line end; the advice
    // follows on the same line.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        length--;
    if (length == 0)
        length = static_cast<DWORD>(snprintf(text, sizeof text, "system error %d", code));
    text[length < sizeof text ? length : sizeof text - 1] = '\0';
    const char *advice = "";
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
        advice = "; another program holds the port: close it and try again";
    else if (code == ERROR_FILE_NOT_FOUND)
        advice = "; no such port: Device Manager lists the ports under Ports (COM & LPT)";
    printf("%s: %s%s\n", device, text, advice);
}
