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

static long long owed_due; // when the owed answer has begun, if ever
static int silent_again;   // the wait saw nothing of an answer already late

// Says what is true: an answer may still come, for so long; nothing is
// known to be under way.
static void tell_of_owed_wait(void)
{
    long long left = owed_due - ComportClockMs();
    printf("Waiting up to %lld s for sd-server on %s: an earlier run's answer may still come\n",
           left > 0 ? (left + 999) / 1000 : 0, ShortportName(port));
    fflush(stdout);
    name_other_holder();
}

// The time by which the owed answer has begun, if ever: the answer limit
// after its request left the line, twice that after a run that met a
// device slower than the limit, but once it is known to be off.  A time
// ahead of the clock (a record from before a restart, on a system that
// names no boot) is taken as now, so that no record holds a run longer.
static long long owed_answer_due(const PortRecord *record, long long now)
{
    int limits = record->left == END_NO_ANSWER ? 2 : 1;
    long long left_at = record->request_left_at < now ? record->request_left_at : now;
    return left_at + static_cast<long long>(limits) * answer_timeout;
}

int owed_answer_never_came(void) { return silent_again; }

RunEnd owed_answer_waited_out(void)
{
    silent_again = 0;
    PortRecord record = port_record_found();
    if (!record.owed)
        return END_EXACT;
    const int late = record.left == END_NO_ANSWER || record.left == END_DEVICE_SILENT;
    long long now = ComportClockMs();
    owed_due = owed_answer_due(&record, now);
    if (owed_due <= now) {
        silent_again = late;
        return END_EXACT;
    }
    LineWatch rules = {};
    rules.stops = 1;
    rules.until = owed_due;
    rules.at_deadline = END_EXACT; // it never came
    rules.notice_ms = WAIT_NOTICE_MS;
    rules.notice = tell_of_owed_wait;
    rules.read_ms = WAIT_POLL_MS;
    rules.usual_ms = host.timeout;
    rules.byte_ends = 1;
    RunEnd end = watch_line(&rules).end;
    if (end == END_EXACT)
        silent_again = late;
    if (end != END_ANSWERED)
        return end;
    // Any byte is the answer, or what is left of it (a remainder cut off at
    // the last run's end has no status letters): the rest of it is dropped.
    int window = quiet_window_ms();
    return quiet_for(window > QUIET_FLOOR_MS ? window : QUIET_FLOOR_MS, 0);
}
