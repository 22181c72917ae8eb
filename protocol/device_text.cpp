// SPDX-License-Identifier: MIT
// Bytes from the device as the programs print them, through the port
// module's one mapping of outside text (a control byte shows as '?' on a
// terminal; into a pipe or a file every byte goes as the device sent it).
#include <cstdio>

#include "rs232.h"
#include "sdproto.h"

static int held_in_stream = 0;

void SDputDeviceByte(int byte)
{
    unsigned char shown[2];
    int n = shown_byte(&held_in_stream, byte, shown);
    for (int i = 0; i < n; i++)
        putchar(shown[i]);
}

void SDendDeviceText(void)
{
    unsigned char shown[1];
    if (shown_text_end(&held_in_stream, shown))
        putchar(shown[0]);
}

const char *SDshownText(const unsigned char *text)
{
    static char shown[SD_BUFFER_SIZE];
    shown_text(reinterpret_cast<const char *>(text), shown, static_cast<int>(sizeof shown));
    return shown;
}
