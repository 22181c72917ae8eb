// SPDX-License-Identifier: MIT
// Every byte from the device that the programs print passes here.  On a
// terminal or console a control byte would move the cursor, clear the
// screen, retitle the window or forge a line, so it is shown as '?', as ls
// shows names: the C0 controls but TAB, DEL, and the C1 controls as UTF-8
// writes them (0xC2 0x80 to 0xC2 0x9F; 0xC2 0x9B is a CSI some terminals
// obey), each pair as one '?'.  Every other byte stays, so UTF-8 and
// code-page text show as sent.  Into a pipe or a file every byte goes as the
// device sent it.
#include <cstdio>

#include "sdproto.h"

enum { TAB = 0x09, DEL = 0x7F, C1_LEAD = 0xC2, C1_FIRST = 0x80, C1_LAST = 0x9F };

int device_text_to_terminal = 0;

static int is_c0_or_del(int byte) { return (byte < 0x20 && byte != TAB) || byte == DEL; }

// Takes the next byte of a text; puts what is to be shown of it in shown
// and returns how many bytes that is (0 to 2).  A C1 lead byte is held in
// *held until the byte after it tells whether the pair is a control.
static int map_byte(int *held, int byte, unsigned char shown[2])
{
    if (!device_text_to_terminal) {
        shown[0] = static_cast<unsigned char>(byte);
        return 1;
    }
    int n = 0;
    if (*held) {
        *held = 0;
        if (byte >= C1_FIRST && byte <= C1_LAST) {
            shown[0] = '?';
            return 1;
        }
        shown[n++] = C1_LEAD;
    }
    if (byte == C1_LEAD) {
        *held = 1;
        return n;
    }
    shown[n++] = is_c0_or_del(byte) ? '?' : static_cast<unsigned char>(byte);
    return n;
}

static int held_in_stream = 0;

void SDputDeviceByte(int byte)
{
    unsigned char shown[2];
    int n = map_byte(&held_in_stream, byte, shown);
    for (int i = 0; i < n; i++)
        putchar(shown[i]);
}

void SDendDeviceText(void)
{
    if (held_in_stream)
        putchar(C1_LEAD);
    held_in_stream = 0;
}

const char *SDshownText(const unsigned char *text)
{
    // Mapped text is never longer than the text itself (a pair shows as one
    // byte, a held lead comes out with the byte after it or at the end), so
    // a text that fits the buffer fits here whole; a longer one is cut to
    // what the buffer holds.
    static char shown_text[SD_BUFFER_SIZE];
    int held = 0;
    size_t at = 0;
    for (size_t from = 0; text[from] != '\0' && from + 1 < sizeof shown_text; from++) {
        unsigned char shown[2];
        int n = map_byte(&held, text[from], shown);
        for (int i = 0; i < n; i++)
            shown_text[at++] = static_cast<char>(shown[i]);
    }
    if (held)
        shown_text[at++] = static_cast<char>(C1_LEAD);
    shown_text[at] = '\0';
    return shown_text;
}
