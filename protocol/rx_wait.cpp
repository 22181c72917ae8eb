// SPDX-License-Identifier: MIT
#include "line_watch.h"
#include "protocol_state.h"
#include "sdproto.h"

int rx_wait(int)
{
    LineWatch rules = {};
    rules.stops = 1;
    rules.byte_ends = 1;
    rules.silent_ms = answer_timeout;
    LineWatched seen = watch_line(&rules);
    if (seen.end != END_ANSWERED) {
        set_answer_status(seen.end);
        return -1;
    }
    note_answer_byte();
    return seen.byte;
}
