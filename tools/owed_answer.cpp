// SPDX-License-Identifier: MIT
// A run that begins while the device still owes the run before it an
// answer (that run was killed, stopped twice, gave up on a slow device or
// lost the line) must not take that answer for its own.  Its port's record
// says so; the answer is waited for and dropped before the first request.
#include <cstdio>

#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"
#include "waits.h"

enum {
    OWED_POLL_MS = 50,      // how often the wait looks for a stop
    OWED_NOTICE_MS = 1000,  // a wait longer than this says why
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
    int limits = record->left == LEFT_NO_ANSWER ? 2 : 1;
    return record->request_left_at + static_cast<long long>(limits) * answer_timeout;
}

// Waits for the first byte of the owed answer until due: QUIET when it
// never came, or how the wait for the rest of it ended.
static WaitEnd wait_for_owed_bytes(long long due)
{
    const long long started = ComportClockMs();
    int told = 0;
    for (;;) {
        if (ComportInterrupted())
            return STOPPED;
        long long now = ComportClockMs();
        if (now >= due)
            return QUIET;
        if (!told && now - started >= OWED_NOTICE_MS) {
            tell_of_owed_wait();
            told = 1;
        }
        // Any byte is the answer, or what is left of it: a remainder cut
        // off at the last run's end has no status letters.
        if (ReceiveByte(port) >= 0) {
            int window = quiet_window_ms();
            return drop_until_quiet(window > QUIET_FLOOR_MS ? window : QUIET_FLOOR_MS, 0);
        }
        if (ComportFailed(port))
            return LINE_DOWN;
    }
}

int owed_answer_waited_out(void)
{
    PortRecord record = port_record_found();
    if (!record.owed)
        return 1;
    long long now = ComportClockMs();
    long long due = owed_answer_due(&record);
    if (due <= now || record.request_left_at > now + CLOCK_AHEAD_MS)
        return 1;
    (void)SetComportTimeout(port, OWED_POLL_MS);
    WaitEnd end = wait_for_owed_bytes(due);
    (void)SetComportTimeout(port, timeout);
    return wait_ended_quiet(end);
}
