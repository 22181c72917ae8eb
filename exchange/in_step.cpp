// SPDX-License-Identifier: MIT
// Keeping the answers in step with the requests.  The card server answers
// each request once, in order, and sends nothing unasked; but a device may
// still be answering a run that was killed or gave up, and the purge at open
// drops only what had arrived by then.  An old answer taken for the answer
// to our first request would put every exchange one step behind and end a
// copy "successfully" with the wrong bytes.
#include "exchange.h"

#include "rs232.h"
#include "sdproto.h"
#include "steps.h"

RunEnd line_quiet_before_first_request(void)
{
    longest_turnaround = 0;
    RunEnd end = owed_answer_waited_out();
    if (end == END_EXACT)
        end = quiet_for(quiet_window_ms(), 0, nullptr);
    // Faults counted so far came with the bytes just dropped (a device
    // resetting sends a break): none of them touched an answer.
    if (end == END_EXACT)
        (void)ClearInput(port);
    return step_ended(end);
}

// A byte after the last answer came beyond its count: that answer was not
// what its header said.  Another answer is one no request asked for.
RunEnd no_answer_follows(void)
{
    long long dropped = 0;
    RunEnd end = quiet_for(answer_window_ms(), 1, &dropped);
    if (end == END_EXACT && dropped > 0)
        end = END_GARBLED;
    return step_ended(end);
}
