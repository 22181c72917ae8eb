// SPDX-License-Identifier: MIT
#include <cstdio>

#include "answer_header.h"
#include "protocol_state.h"
#include "rs232.h"
#include "sdproto.h"

enum { BLANK_PREFIX = 8 };

// What a whole listing answer means.  Both rules are on purpose, and card
// servers rely on them: a one-byte answer ends the listing whatever its
// status, and an "ER" is a refusal however blank its text starts.
static int listing_result(RunEnd status, int count, int blank_prefix)
{
    if (count == 1)
        return -1;
    if (status == END_REFUSED)
        return 1;
    return blank_prefix ? -1 : 0;
}

// A listing line is printed as it arrives, but not without end: one over
// SD_LINE_MAX bytes is garbled, and one that has not ended within its
// answer's bound (a device streaming after a wrong count) is unfinished.
int SDoutputResultLine(void)
{
    begin_answer();
    RunEnd status;
    int count;
    if (!read_answer_header(&status, &count, SD_LINE_MAX + 1))
        return -1;
    if (status == END_GARBLED || count > SD_LINE_MAX)
        return -1; // garbled: SDanswerStatus says END_GARBLED
    set_answer_status(status);
    if (status == END_REFUSED)
        print_refusal_line();
    int blank_prefix = 1;
    for (int i = 0; i < count; i++) {
        int byte = rx_wait(port);
        if (byte < 0) {
            SDendDeviceText();
            putchar('\n'); // end the partial line before the caller's message
            return -1;
        }
        if (i < BLANK_PREFIX && byte != ' ')
            blank_prefix = 0;
        SDputDeviceByte(byte);
    }
    SDendDeviceText();
    putchar('\n');
    return listing_result(status, count, blank_prefix);
}
