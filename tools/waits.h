// SPDX-License-Identifier: MIT
// The waits for a quiet line that keep answers in step (in_step.cpp), as
// the wait for an answer owed to an earlier run (owed_answer.cpp) uses them.
#ifndef CARDLINE_WAITS_H
#define CARDLINE_WAITS_H

enum {
    // An unknown line: beyond three of an adapter's default timers, so that
    // a device still sending, whose bytes the adapter hands on in bursts up
    // to a timer apart, never looks quiet.
    QUIET_FLOOR_MS = 50,
};

enum WaitEnd { QUIET, NOT_QUIET, NOT_QUIET_ANSWERING, ANSWER_SEEN, LINE_DOWN, STOPPED };

// The time count bytes take on the line at the run's rate, in whole ms.
int byte_times_ms(int count);

// The quiet window before the first request, in ms.
int quiet_window_ms(void);

// Reads and drops bytes until none has come for window ms; a line that
// keeps sending for answer_timeout ms beyond one window never will.  With
// stop_at_answer, status letters end the wait at once.
WaitEnd drop_until_quiet(int window, int stop_at_answer);

// The message for a wait that did not end quiet; 1 when the wait did.
int wait_ended_quiet(WaitEnd end);

// Before the first request, when the last run on the port left an answer
// owed: waits for it and drops it, or waits out the time it could take.
// 1 when the line may be used; 0 after printing why.
int owed_answer_waited_out(void);

#endif
