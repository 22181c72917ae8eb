// SPDX-License-Identifier: MIT
// Every outside text the programs print passes here: the device's bytes, and
// the names the system hands us (a process's name, an adapter's USB
// strings, what a DOS device stands for), any of which a device, a user of
// the machine or an adapter's programmable strings can fill with control
// bytes.  On a terminal or console a control byte would move the cursor,
// clear the screen, retitle the window or forge a line, so it is shown as
// '?', as ls shows names: the C0 controls but TAB, DEL, and the C1 controls
// as UTF-8 writes them (0xC2 0x80 to 0xC2 0x9F; 0xC2 0x9B is a CSI some
// terminals obey), each pair as one '?'.  Every other byte stays, so UTF-8
// and code-page text show as sent.  Into a pipe or a file every byte goes as
// it came.
#include "rs232.h"

enum { TAB = 0x09, DEL = 0x7F, C1_LEAD = 0xC2, C1_FIRST = 0x80, C1_LAST = 0x9F };

int text_to_terminal = 0;

static int is_c0_or_del(int byte) { return (byte < 0x20 && byte != TAB) || byte == DEL; }

int shown_byte(int *held, int byte, unsigned char shown[2])
{
    if (!text_to_terminal) {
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

int shown_text_end(int *held, unsigned char shown[1])
{
    if (!*held)
        return 0;
    *held = 0;
    shown[0] = C1_LEAD;
    return 1;
}

void shown_text(const char *text, char *shown, int size)
{
    // Mapped text is never longer than the text itself (a pair shows as one
    // byte, a held lead comes out with the byte after it or at the end), so
    // a text that fits is shown whole; a longer one is cut to what fits.
    if (size <= 0)
        return;
    int held = 0;
    int at = 0;
    for (int from = 0; text[from] != '\0' && from + 1 < size; from++) {
        unsigned char out[2];
        int n = shown_byte(&held, static_cast<unsigned char>(text[from]), out);
        for (int i = 0; i < n; i++)
            shown[at++] = static_cast<char>(out[i]);
    }
    unsigned char last[1];
    if (shown_text_end(&held, last))
        shown[at++] = static_cast<char>(last[0]);
    shown[at] = '\0';
}
