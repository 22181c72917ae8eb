// SPDX-License-Identifier: MIT
// The one loop that watches the line: every wait of the programs (the next
// byte of an answer, the look before a request, a quiet line, an answer
// owed to an earlier run, the finish after a stop) is a call of it with its
// rules.
#ifndef CARDLINE_LINE_WATCH_H
#define CARDLINE_LINE_WATCH_H

#include "sdproto.h"

// What ends a watch; a rule left 0 never does.  The rules are looked at
// in this order: the stop, the deadline, the notice, then a read and what
// it brought.
struct LineWatch {
    int stops;       // 1: any stop ends it (END_STOPPED); 2: only a second (END_STOPPED_TWICE)
    long long until; // the ComportClockMs at which it ends with at_deadline
    RunEnd at_deadline;
    int notice_ms; // notice is called once, this long after the start
    void (*notice)(void);
    int read_ms;     // each empty read waits this long, not the port's per-byte timeout
    int usual_ms;    // the port's per-byte timeout, put back after a read_ms watch
    int queued_only; // reads what already waits, at most queued_limit bytes; then END_EXACT
    int queued_limit;
    int byte_ends;   // a byte ends it: END_ANSWERED
    int letters_end; // status letters ("OK", "ER") end it: END_OUT_OF_STEP
    int quiet_ms;    // END_EXACT once no byte has come for this long, timed from
                     // the last byte, or from the start when quiet_from_start
    int quiet_from_start;
    int silent_ms; // END_NO_ANSWER once the port has been silent this long
                   // while no byte has been read
};

// What a watch saw.
struct LineWatched {
    RunEnd end;
    int byte;               // the last byte read, -1 for none
    long long bytes;        // how many were read
    int letters_seen;       // status letters were among them
    long long last_byte_at; // ComportClockMs of the last, or of the start
};

LineWatched watch_line(const LineWatch *rules);

#endif
