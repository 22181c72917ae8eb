// SPDX-License-Identifier: MIT
#include <climits>
#include <cstdio>

#include "answer_header.h"
#include "protocol_state.h"
#include "sdproto.h"

enum { BLANK_PREFIX = 8, TAB = 0x09, DEL = 0x7F };

// As ls shows names on a terminal: a control byte (an escape sequence, a line
// end forging an entry) becomes '?'; a tab stays.
static int shown(int byte)
{
    if (!listing_to_terminal)
        return byte;
    if ((byte < 0x20 && byte != TAB) || byte == DEL)
        return '?';
    return byte;
}

// What a whole listing answer means.  Both rules are on purpose, and card
// servers rely on them: a one-byte answer ends the listing whatever its
// status, and an "ER" is a refusal however blank its text starts.
static int listing_result(int status, int count, int blank_prefix)
{
    if (count == 1)
        return -1;
    if (status == SD_ER)
        return 1;
    return blank_prefix ? -1 : 0;
}

int SDoutputResultLine(void)
{
    set_answer_status(SD_NO_STATUS);
    int status;
    int count;
    if (!read_answer_header(&status, &count, INT_MAX))
        return -1;
    set_answer_status(status);
    if (status == SD_NO_STATUS)
        return -1;
    if (status == SD_ER)
        print_refusal_line();
    // Printed as it arrives: a listing answer has no size limit.
    int blank_prefix = 1;
    for (int i = 0; i < count; i++) {
        int byte = rx_wait(port);
        if (byte < 0) {
            putchar('\n'); // end the partial line before the caller's message
            return -1;
        }
        if (i < BLANK_PREFIX && byte != ' ')
            blank_prefix = 0;
        putchar(shown(byte));
    }
    putchar('\n');
    return listing_result(status, count, blank_prefix);
}
