// SPDX-License-Identifier: MIT
// The skeleton every program runs on, the front, and the checks their
// bodies share.
#ifndef CARDLINE_TOOL_H
#define CARDLINE_TOOL_H

#include <cstdio>

#include "sdproto.h"

// Fixed settings of every program.
extern int timeout; // per-byte read and write timeout of the port, ms
extern int verbose; // the port layer describes its failures
extern int baudrate;

// ---------------------------------------------------------------------------
// The skeleton (run.cpp).
// ---------------------------------------------------------------------------

// What a program is to the skeleton: its operands, the request that opens
// its card file or listing, and its body.
struct Tool {
    const char *usage;
    const char *does; // one line for --help: what the program does
    int operands;     // after the program's name
    int progress;     // 1 when --progress may come before the operands
    int card_operand; // argv index of the card path
    char open_command;
    // Reads the open request's answer: getResultSimple or SDoutputResultLine.
    int (*read_answer)(void);
    // Prints the program's own lines for a refused open (after the
    // reader's); may be null.
    void (*open_refused)(const char *card_path);
    // Before the open request: 1 to go on, 0 after printing why; may be null.
    int (*prepare)(char **argv);
    // After the card server has accepted the open request: 1 when the
    // transfer is exact, 0 after printing why.
    int (*body)(char **argv);
    // Once the port is closed, on every way out after prepare, with whether
    // the run was exact: whether it still is (a copy put in place may fail);
    // may be null.
    int (*release)(int exact);
};

// A whole run of tool: the front, the quiet wait, the card-path check,
// prepare, the open request and its answer, the body, the end check, one
// CloseComport and release.  Returns the exit status before finish.
int run_tool(const Tool *tool, int argc, char **argv);

// A program's main: the standard streams kept, stop signals caught, run,
// and the platform's end (finish).
int tool_main(int (*run)(int, char **), int argc, char **argv);

// How an exchange ended.
enum Exchange {
    EXCHANGE_NOT_SENT, // it must not go out (a stop, answers out of step); why is printed
    EXCHANGE_FAILED,   // its answer failed, so the device may have carried it out; why is printed
    EXCHANGE_REFUSED,  // "ER", whatever its count; the reader printed it
    EXCHANGE_ANSWERED, // "OK"; *result is the reader's result
};

// The one place every request is sent: the request, then its answer read
// with read_answer into *result and checked.
int exchange(const SDrequest *request, int (*read_answer)(void), int *result);

// The three programs, each its body on the skeleton.
int pushcard_run(int argc, char **argv);
int pullcard_run(int argc, char **argv);
int scancard_run(int argc, char **argv);

// ---------------------------------------------------------------------------
// The front (front.cpp) and keeping answers in step (in_step.cpp).
// ---------------------------------------------------------------------------

// With "--help" (or "-h", or the platform's own switch), "--ports" or
// "--version" as the only operand: prints the usage and what the program
// does, the serial devices present, or the program's name and the version,
// and returns the exit status (0 when it was written, 1 when it could not
// be: output_written); otherwise -1.
int asked_for_information(int argc, char **argv, const Tool *tool);

// Checks the operands (exactly operands of them, else the usage) and opens
// the port.  Returns 1 with the port open and
// port set to its index, or 0 after printing why; nothing is open then.
int port_ready(int argc, char **argv, const char *usage, int operands);

// Before the first request: waits for and drops an answer the port's record
// says the device still owes an earlier run, then drops what else comes
// until the line has been quiet for a few byte times (at least 50 ms on a
// line whose timer or last run is unknown).  1 when it went quiet; 0 after
// printing why.
int line_quiet_before_first_request(void);

// Before each request: 0 after printing why when it must not go out: a
// stop has come, the line is lost, or status letters already wait in the
// input queue (an answer not asked for: the answers are out of step).
// Other bytes waiting there are dropped.  Costs no wait on a clean line.
int request_may_go(void);

// After a stop cut the wait for an answer: the request is on its way and
// the device will answer it, so its answer is read to its end and dropped,
// leaving the device idle for the next run.  Bounded by the answer limit;
// after a second and a line saying so, and a second stop ends it at once.
// Returns how it left the line (a LineLeft of port_record.h).
int finish_request_in_flight(void);

// After the last answer of a transfer that went well: 1 when no further
// answer begins within the time one still owed would take (twice the
// longest turnaround of the run, an adapter's latency timer and a margin);
// 0 after printing why (an answer out of step, a line that does not go
// quiet, or lost).  Stray bytes without status letters are no answer.
int no_answer_follows(void);

// ---------------------------------------------------------------------------
// Checks and messages (checks.cpp).
// ---------------------------------------------------------------------------

// 1 when what the program wrote to standard output, what (such as
// "listing"), reached it; otherwise 0, after saying so on standard error
// for a full disk or a closed output, and quietly for a reader that went
// away (a broken pipe, as after head), which asked for that.
int output_written(const char *what);

// 1 when path can travel as a request argument; otherwise prints why.
int card_path_ok(const char *path);

// When the last answer, to a request with command, never arrived whole
// (silence, a dead port, a count beyond the buffer, an interruption),
// carried no status letters, came with a line fault, or (get data) carried
// more than the block asked for, prints the reason and returns 1;
// otherwise 0.  result is the reader's.
int answer_failure_reported(char command, int result);

// 1 when the last answer was "ER", whatever its count: an "ER" without text
// is a refusal too, although its result is 0.
int answer_refused(void);

// Prints that an answer was line noise, a wrong rate or a boot log rather
// than an answer.
void report_garbled_answer(void);

// Prints that the port failed (the adapter unplugged, the device gone).
void report_lost_line(void);

// Prints that the run was interrupted, unless the interruption asks for
// silence (a reader that went away).
void report_interruption(void);

// Prints on standard error that the local file at path could not be
// handled: what is "open", "read" or "write"; or, when a stop cut the call
// short, that the run was interrupted.  The stream it was told on.
FILE *report_local_file(const char *what, const char *path);

// The lines of a refused open of the card file at card_path.
void report_card_file_refused(const char *card_path);

#endif
