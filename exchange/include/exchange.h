// SPDX-License-Identifier: MIT
// The exchange: everything between a request and the next run.  The
// skeleton and the programs' bodies reach the line through this header
// alone; below it are the protocol (requests, answers, the line watch) and
// the serial port module.
//
// The house words:
// - a stop: a stop signal or Ctrl-C.  The first lets the request on its way
//   be answered (the finish); a second ends every wait at once.
// - owed: an answer the device has still to send, to a request of this run
//   or of an earlier one (killed, stopped twice, given up on a slow device,
//   its line lost).  The port's record says what the last run left owed.
// - in step: each answer read is the answer to the request just sent.  The
//   protocol carries no sequence numbers, so an old answer taken for a new
//   one would put every exchange one step behind.
// - the look: before each request, what already waits in the input queue
//   is looked at without waiting; status letters there are an answer no
//   request asked for, and any other byte after an answer of the run is
//   one beyond its count.
// - the quiet wait: before the first request, bytes are dropped until the
//   line has been quiet for a few byte times.
// - the end check: after the last answer of a transfer, no further answer
//   may begin within the time one still owed would take.
// - the finish: after a stop, the answer on its way is read to its end and
//   dropped, so that the device is idle for the next run.
// - how a run ended: one RunEnd (sdproto.h), passed up from the step that
//   ended it.  From it come the one message, the record's last note and the
//   exit status (run_end.cpp).
#ifndef CARDLINE_EXCHANGE_H
#define CARDLINE_EXCHANGE_H

#include "sdproto.h"

// What the exchange needs of the program around it, handed in once a run.
struct ExchangeHost {
    int timeout;                     // the port's per-byte timeout, ms
    int verbose;                     // the port module describes its failures
    int (*stop_is_quiet)(void);      // a stop that asks for silence (a reader gone)
    int (*stop_from_terminal)(void); // a stop typed at the terminal, not sent by kill
    void (*message_follows)(void);   // a message follows: a progress line ends first
};
void exchange_host(const ExchangeHost *host);

// Opens port index at baud for a run, with the port's record of what the
// last run left owed: 0 when the port is open, 1 after the port module
// printed why (nothing is open then).
int exchange_open_port(int index, int baud);

// Closes the port and writes the record's last note.
void exchange_close_port(void);

// Before the first request: waits for and drops an answer the port's record
// says the device still owes an earlier run, then drops what else comes
// until the line has been quiet for a few byte times (at least 50 ms on a
// line whose timer or last run is unknown).  END_EXACT when it went quiet;
// otherwise how it ended, told.
RunEnd line_quiet_before_first_request(void);

// The one place every request is sent: the look, the request, its answer
// read with read_answer into *result and checked.  END_ANSWERED or
// END_REFUSED (the reader printed the refusal), or how it failed, told.
RunEnd exchange(const SDrequest *request, int (*read_answer)(void), int *result);

// 1 when the last exchange's request went out: a failure after that may
// have been carried out by the device.
int exchange_sent(void);

// After the last answer of a transfer that went well: END_EXACT when no
// further answer begins within the time one still owed would take (twice
// the longest turnaround of the run, an adapter's latency timer and a
// margin); otherwise how it ended, told.  Any byte there came beyond the
// last answer's count: END_GARBLED.
RunEnd no_answer_follows(void);

// The run's exit status: 0 only for END_EXACT.
int run_exit_status(RunEnd end);

// Prints that the run was interrupted, unless the stop asks for silence.
void report_interruption(void);

#endif
