// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "rs232.h"

void ComportSystemText(unsigned long code, int, char *text, int size)
{
    snprintf(text, static_cast<size_t>(size), "%s", strerror(static_cast<int>(code)));
}

// A terminal takes the bytes the system gives.
char *ComportConsoleText(const char *, int) { return nullptr; }

int ComportStreamIsConsole(int to_error) { return isatty(to_error ? 2 : 1) == 1; }
