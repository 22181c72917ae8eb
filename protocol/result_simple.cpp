// SPDX-License-Identifier: MIT
#include <cstdio>

#include "answer_header.h"
#include "protocol_state.h"
#include "sdproto.h"

// Leaves one answer's payload in buffer, zero-terminated, with the status as the result's sign; 0
// can mean an empty payload or a failed read, which SDanswerStatus tells apart.
int getResultSimple(void)
{
    buffer[0] = 0;
    begin_answer();
    RunEnd status;
    int count;
    // The limit is one above the largest payload, so a bigger count, held at 516, still shows as
    // too long.
    if (!read_answer_header(&status, &count, SD_PAYLOAD_MAX + 1))
        return 0;
    set_answer_status(status);
    if (status == END_GARBLED)
        return 0;
    if (status == END_REFUSED)
        print_refusal_line();
    if (count > SD_PAYLOAD_MAX) {
        // Never read past the buffer; the caller treats this as a failure.
        set_answer_status(END_TOO_LONG);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        int byte = rx_wait(port);
        if (byte < 0) {
            buffer[i] = 0;
            return 0;
        }
        buffer[i] = static_cast<unsigned char>(byte);
    }
    buffer[count] = 0;
    return status == END_REFUSED ? -count : count;
}
