// SPDX-License-Identifier: MIT
#include "rs232.h"

// The module's string sender: no formatting, one byte per write, and a byte
// that fails does not stop the rest.
void cprintf(int index, const char *text)
{
    for (const char *p = text; *p != '\0'; p++)
        SendByte(index, static_cast<unsigned char>(*p));
}
