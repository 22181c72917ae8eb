// SPDX-License-Identifier: MIT
// What the exchange's own files share.
#ifndef CARDLINE_EXCHANGE_STEPS_H
#define CARDLINE_EXCHANGE_STEPS_H

#include <cstdio>

#include "exchange.h"
#include "sdproto.h"

enum {
    // An unknown line: beyond three of an adapter's default timers, so that
    // a device still sending, whose bytes the adapter hands on in bursts up
    // to a timer apart, never looks quiet.
    QUIET_FLOOR_MS = 50,
    WAIT_POLL_MS = 50, // how often a long wait looks for a stop
    // A begun answer's rest, held that long by a loaded host (the device's
    // side or ours), is still the answer: the finish of a stop waits it out.
    FINISH_QUIET_FLOOR_MS = 250,
    WAIT_NOTICE_MS = 1000, // a wait longer than this says why
};

// The program's side, as exchange_host handed it in.
extern ExchangeHost host;

// The windows (quiet_line.cpp), in ms: what count bytes take on the line
// at its rate; the quiet window before the first request; the window in
// which an answer still owed would begin after the last one read.
int byte_times_ms(int count);
int quiet_window_ms(void);
int answer_window_ms(void);

// Drops bytes until none has come for window ms (quiet_line.cpp): END_EXACT
// then.  A line that keeps sending for answer_timeout ms beyond one window
// never will: END_NOT_QUIET, or END_STILL_ANSWERING when status letters
// were among what it sent.  With letters_end, status letters end the wait
// at once (END_OUT_OF_STEP): the bytes are an answer, not noise.  *dropped
// (unless null) becomes how many bytes came.
RunEnd quiet_for(int window, int letters_end, long long *dropped);

// Tells how a step ended and notes it in the port's record (run_end.cpp):
// the one place for both.  Returns end.
RunEnd step_ended(RunEnd end);

// Looks, once a run, for another program that has the port open, and names
// it on a line of its own when one is found (run_end.cpp); forgotten at
// each open.
void name_other_holder(FILE *stream);
void notice_other_holder(void); // on standard error, as a notice

void forget_other_holder(void);

// Before the first request, when the record says an answer may be owed:
// END_EXACT once it has come and gone or its time has passed; otherwise
// how the wait ended, untold (owed_answer.cpp).  owed_answer_never_came is
// 1 after a wait for an earlier run's answer that had already gone
// unanswered (a "no answer") and saw nothing again.
RunEnd owed_answer_waited_out(void);
int owed_answer_never_came(void);

// After a stop cut the wait for an answer: reads the answer on its way to
// its end and drops it, bounded by the answer limit; after a second a line
// says so, and a second stop ends it at once (finish.cpp).  One of the
// END_STOPPED_ ends.
RunEnd finish_request_in_flight(void);

#endif
