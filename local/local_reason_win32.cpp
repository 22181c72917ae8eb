// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "local.h"
#include "rs232.h"

// The C runtime's errno texts are English whatever the system's language;
// the system's own code says more (a full disk, a sharing violation) in the
// user's words.
const char *local_file_reason(void)
{
    static char text[256];
    int saved = errno;
    DWORD code = GetLastError();
    if (code == 0) {
        snprintf(text, sizeof text, "%s", strerror(saved));
        return text;
    }
    ComportSystemText(code, 1, text, sizeof text);
    return text;
}
