// SPDX-License-Identifier: MIT
// The skeleton every program runs on, the front, and the checks their
// bodies share.
#ifndef CARDLINE_TOOL_H
#define CARDLINE_TOOL_H

#include <cstdio>

#include "exchange.h"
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
    int progress;     // 1 when --progress (and --verify, with a verify step) may come first
    int card_operand; // argv index of the card path
    int copy_operand; // argv index of the local file the run writes, 0 for none
    char open_command;
    // Reads the open request's answer: getResultSimple or SDoutputResultLine.
    int (*read_answer)(void);
    // Prints the program's own lines for a refused open (after the
    // reader's); may be null.
    void (*open_refused)(const char *card_path);
    // Before the open request: 1 to go on, 0 after printing why; may be null.
    int (*prepare)(char **argv);
    // After the card server has accepted the open request: END_EXACT when
    // the transfer is exact, otherwise how it ended, told.
    RunEnd (*body)(char **argv);
    // With --verify, once the transfer is exact by the protocol's checks,
    // with the card path as the open request sent it: END_EXACT when the
    // copy is shown good by reading the card file again, otherwise how it
    // ended, told; null for a program without --verify.
    RunEnd (*verify)(char **argv, const char *card_path);
    // Once the port is closed, on every way out after prepare, with how the
    // run ended: how it ends now (a copy put in place may fail); may be null.
    RunEnd (*release)(RunEnd end);
};

// A whole run of tool: the front, the quiet wait, the card-path check,
// prepare, the open request and its answer, the body, the end check, one
// close of the port and release.  Returns the exit status before finish.
int run_tool(const Tool *tool, int argc, char **argv);

// A program's main: the standard streams kept, stop signals caught, run,
// and the platform's end (finish).
int tool_main(int (*run)(int, char **), int argc, char **argv);

// 1 when --verify came before the operands.
int verify_asked(void);

// The three programs, each its body on the skeleton.
int pushcard_run(int argc, char **argv);
int pullcard_run(int argc, char **argv);
int scancard_run(int argc, char **argv);

// ---------------------------------------------------------------------------
// The front (front.cpp).
// ---------------------------------------------------------------------------

// With "--help" (or "-h", or the platform's own switch), "--ports" or
// "--version" as the only operand: prints the usage and what the program
// does, the serial devices present, or the program's name and the version,
// and returns the exit status (0 when it was written, 1 when it could not
// be: output_written); otherwise -1.
int asked_for_information(int argc, char **argv, const Tool *tool);
// 1 when operand asks for information as the only operand: --help, -h,
// the platform's own help switch, --ports, --version.
int is_information_asked(const char *operand);
// Names an option none of the program's, then prints the usage.
void report_unknown_option(const char *usage, const char *option);

// Checks the operands (exactly operands of them, else the usage) and opens
// the port.  Returns 1 with the port open and
// port set to its index, or 0 after printing why; nothing is open then.
int port_ready(int argc, char **argv, const char *usage, int operands);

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

// Prints on standard error that the local file at path could not be
// handled: what is "open", "read" or "write"; or, when a stop cut the call
// short, that the run was interrupted.  The stream it was told on.
FILE *report_local_file(const char *what, const char *path);

// Prints on standard error that --verify was refused for the local file
// at path, which could only be written as it stands.
void report_verify_in_place(const char *path);

// The lines of a refused open of the card file at card_path.
void report_card_file_refused(const char *card_path);

#endif
