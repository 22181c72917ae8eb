// The shared front of the three programs and the checks their drivers share.
#ifndef CARDLINE_TOOL_H
#define CARDLINE_TOOL_H

// Fixed settings of every program.
extern int timeout; // per-byte read and write timeout of the port, ms
extern int verbose; // the port layer describes its failures
extern int baudrate;

// Checks the operands and opens the port.  Returns 0 with the port open and
// port set to its index, or 1 after printing why; nothing is open then.
int tool_front(int argc, char **argv, const char *usage, int operands);

// 1 when path can travel as a request argument; otherwise prints why.
int card_path_ok(const char *path);

// When the last answer never arrived whole (silence, a dead port, a count
// beyond the buffer) or carried no status letters, prints the reason and
// returns 1; otherwise 0.
int answer_failed(void);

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
