// SPDX-License-Identifier: MIT
#include "line_watch.h"
#include "protocol_state.h"
#include "sdproto.h"

static int slow_after_ms;
static void (*slow_notice)(void);

void SDnoticeSlowAnswer(int after_ms, void (*notice)(void))
{
    slow_after_ms = notice != nullptr ? after_ms : 0;
    slow_notice = notice;
}

int rx_wait(int)
{
    LineWatch rules = {};
    rules.stops = 1;
    rules.byte_ends = 1;
    rules.silent_ms = answer_timeout;
    // A device that trickles its bytes never falls silent: the answer's own
    // bound ends the wait for it.
    rules.until = answer_due(&rules.at_deadline);
    if (!SDanswerBegun()) {
        rules.notice_ms = slow_after_ms;
        rules.notice = slow_notice;
    }
    LineWatched seen = watch_line(&rules);
    if (seen.end != END_ANSWERED) {
        set_answer_status(seen.end);
        return -1;
    }
    note_answer_byte();
    return seen.byte;
}
