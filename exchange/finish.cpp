// SPDX-License-Identifier: MIT
// After a stop cut the wait for an answer, the request is on its way and
// the device will answer it: its answer is read to its end and dropped,
// leaving the device idle for the next run.
#include <cstdio>

#include "line_watch.h"
#include "rs232.h"
#include "sdproto.h"
#include "steps.h"

static void tell_of_slow_stop(void)
{
    // Nothing for a reader that went away: it reads no more.
    if (host.stop_is_quiet())
        return;
    host.message_follows();
    // A second press of keys that were never pressed would mean nothing to
    // a user who stopped the run with kill or a service manager.
    printf("Stopping: finishing the request on its way to sd-server on %s;\n%s to stop at once\n",
           ShortportName(port), host.stop_from_terminal() ? "press Ctrl-C again" : "stop it again");
    fflush(stdout);
}

// Bounded for a device that never stops: silence for the answer limit once
// the request has left the line, or that limit plus a block out and a block
// in at the rate, from the stop on.  Clean only when the answer had begun
// and then stayed quiet for as long as one still coming would take, and
// for at least what a loaded host may hold its rest.
RunEnd finish_request_in_flight(void)
{
    ComportTakeStop();
    const int begun = SDanswerBegun();
    LineWatch rules = {};
    rules.stops = 2;
    rules.until = ComportClockMs() + answer_timeout + byte_times_ms(2 * SD_BUFFER_SIZE);
    rules.at_deadline = END_STOPPED_UNFINISHED;
    rules.notice_ms = WAIT_NOTICE_MS;
    rules.notice = tell_of_slow_stop;
    rules.read_ms = WAIT_POLL_MS;
    rules.usual_ms = host.timeout;
    const int window = answer_window_ms();
    rules.quiet_ms = window > FINISH_QUIET_FLOOR_MS ? window : FINISH_QUIET_FLOOR_MS;
    rules.quiet_from_start = begun;
    rules.silent_ms = begun ? 0 : answer_timeout;
    switch (watch_line(&rules).end) {
    case END_EXACT: return END_STOPPED_ANSWERED;
    case END_LINE_LOST: return END_STOPPED_LINE_LOST;
    case END_STOPPED_TWICE: return END_STOPPED_TWICE;
    default: return END_STOPPED_UNFINISHED;
    }
}
