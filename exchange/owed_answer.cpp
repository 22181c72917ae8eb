// SPDX-License-Identifier: MIT
// A run that begins while the device still owes the run before it an
// answer (that run was killed, stopped twice, gave up on a slow device or
// lost the line) must not take that answer for its own.  Its port's record
// says so; the answer is waited for and dropped before the first request.
#include <cstdio>

#include "line_watch.h"
#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "steps.h"

enum {
    CLOCK_AHEAD_MS = 60000, // a request's time further ahead is from before a restart
};

static void tell_of_owed_wait(void)
{
    printf("Waiting for sd-server on %s to finish an earlier run's request\n", ShortportName(port));
    fflush(stdout);
}

// The time by which the owed answer has begun, if ever: the answer limit
// after its request left the line, twice that after a run that met a
// device slower than the limit.
static long long owed_answer_due(const PortRecord *record)
{
    int limits = record->left == END_NO_ANSWER ? 2 : 1;
    return record->request_left_at + static_cast<long long>(limits) * answer_timeout;
}

RunEnd owed_answer_waited_out(void)
{
    PortRecord record = port_record_found();
    if (!record.owed)
        return END_EXACT;
    long long now = ComportClockMs();
    long long due = owed_answer_due(&record);
    if (due <= now || record.request_left_at > now + CLOCK_AHEAD_MS)
        return END_EXACT;
    LineWatch rules = {};
    rules.stops = 1;
    rules.until = due;
    rules.at_deadline = END_EXACT; // it never came
    rules.notice_ms = WAIT_NOTICE_MS;
    rules.notice = tell_of_owed_wait;
    rules.read_ms = WAIT_POLL_MS;
    rules.usual_ms = host.timeout;
    rules.byte_ends = 1;
    RunEnd end = watch_line(&rules).end;
    if (end != END_ANSWERED)
        return end;
    // Any byte is the answer, or what is left of it (a remainder cut off at
    // the last run's end has no status letters): the rest of it is dropped.
    int window = quiet_window_ms();
    return quiet_for(window > QUIET_FLOOR_MS ? window : QUIET_FLOOR_MS, 0);
}
