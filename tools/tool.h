// The shared front of the three programs and the checks their drivers share.
#ifndef CARDLINE_TOOL_H
#define CARDLINE_TOOL_H

// Fixed settings of every program.
extern int timeout; // per-byte read and write timeout of the port, ms
extern int verbose; // the port layer describes its failures
extern int baudrate;

// With "--help" or "--version" as the only operand: prints the usage, or the
// program's name and the version, and returns 1; otherwise 0.
int asked_for_information(int argc, char **argv, const char *usage);

// Checks the operands, opens the port and waits until the line is quiet.
// Returns 1 with the port open and port set to its index, or 0 after
// printing why; nothing is open then.
int port_ready(int argc, char **argv, const char *usage, int operands);

// Before the first request: drops what a device still answering an earlier
// run sends, until the line has been quiet for a few byte times (at least
// 50 ms).  1 when it went quiet; 0 after printing why.
int line_quiet_before_first_request(void);

// After the last answer of a transfer that went well: 1 when no further
// answer begins within the time one still owed would take (twice the
// longest turnaround of the run, an adapter's latency timer and a margin);
// 0 after printing why (an answer out of step, a line that does not go
// quiet, or lost).  Stray bytes without status letters are no answer.
int no_answer_follows(void);

// 1 when path can travel as a request argument; otherwise prints why.
int card_path_ok(const char *path);

// When the last answer never arrived whole (silence, a dead port, a count
// beyond the buffer, an interruption), carried no status letters, or came
// with a line fault, prints the reason and returns 1; otherwise 0.
int answer_failure_reported(void);

// Prints that the port failed (the adapter unplugged, the device gone).
void report_lost_line(void);

// Prints that the run was interrupted, unless the interruption asks for
// silence (a reader that went away).
void report_interruption(void);

// 1 when the last answer was "ER", whatever its count: an "ER" without text
// is a refusal too, although its result is 0.
int answer_refused(void);

// Asks the card server to open card_path ('W' for writing, 'R' for reading);
// 1 when it did, otherwise 0 after printing why.
int open_card_file(char command, const char *card_path);

// The three drivers, each the whole of its program's main.
int pushcard_run(int argc, char **argv);
int pullcard_run(int argc, char **argv);
int scancard_run(int argc, char **argv);

#endif
