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
    // The longest answer a request can have: a block and its header.
    LONGEST_ANSWER_BYTES = SD_BLOCK_SIZE + 6,
};

static int silent_again;     // the wait saw nothing of an answer already late
static int late;             // the record says the last run got no answer
static long long waiting_to; // the end of the wait as the notice tells it
static long long told_to;    // the end told so far, 0 before the notice

// Says what is true: an answer may still come, for so long; nothing is
// known to be under way.  Once an answer has begun and takes longer than
// that at a slow rate, says it once more with the new end.  On standard
// error, like --progress: the run may still end exact, and its output may
// be the copy.
static void tell_of_owed_wait(void)
{
    long long left = waiting_to - ComportClockMs();
    long long seconds = left > 0 ? (left + 999) / 1000 : 0;
    if (told_to == 0 && late)
        // What is known: the device did not answer; not that it will.
        fprintf(stderr,
                "Waiting up to %lld s for sd-server on %s, which did not answer the last run\n",
                seconds, ShortportName(port));
    else if (told_to == 0)
        fprintf(stderr,
                "Waiting up to %lld s for sd-server on %s: an earlier run's answer may still "
                "come\n",
                seconds, ShortportName(port));
    else
        fprintf(stderr,
                "Waiting up to %lld s more for sd-server on %s: an earlier run's answer is still "
                "coming\n",
                seconds, ShortportName(port));
    told_to = waiting_to;
    name_other_holder(stderr);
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

// What is left of the owed answer once a byte of it has come, dropped until
// the line is quiet.  At a slow rate the longest answer takes longer on the
// wire than the answer limit (a block at 300 baud, 17 s), so its line time
// is allowed on top of it.  A line that still sends after that is still
// answering: the rate is right, since an answer was owed.
static RunEnd rest_of_owed_answer(long long wait_began)
{
    const long long now = ComportClockMs();
    int window = quiet_window_ms();
    if (window < QUIET_FLOOR_MS)
        window = QUIET_FLOOR_MS;
    waiting_to = now + answer_timeout + byte_times_ms(LONGEST_ANSWER_BYTES) + window;
    // The notice comes a second into the whole wait, or, when it came, as
    // the end it told passes.
    long long notice_at = told_to != 0 ? told_to : wait_began + WAIT_NOTICE_MS;
    LineWatch rules = {};
    rules.stops = 1;
    rules.until = waiting_to;
    rules.at_deadline = END_STILL_ANSWERING;
    if (notice_at < waiting_to) {
        rules.notice_ms = notice_at > now ? static_cast<int>(notice_at - now) : 1;
        rules.notice = tell_of_owed_wait;
    }
    rules.read_ms = window;
    rules.usual_ms = host.timeout;
    rules.quiet_ms = window;
    rules.quiet_from_start = 1;
    return watch_line(&rules).end;
}

RunEnd owed_answer_waited_out(void)
{
    silent_again = 0;
    told_to = 0;
    late = 0;
    PortRecord record = port_record_found();
    if (!record.owed)
        return END_EXACT;
    late = record.left == END_NO_ANSWER || record.left == END_DEVICE_SILENT;
    long long now = ComportClockMs();
    const long long owed_due = owed_answer_due(&record, now);
    if (owed_due <= now) {
        silent_again = late;
        return END_EXACT;
    }
    waiting_to = owed_due;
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
    return rest_of_owed_answer(now);
}
