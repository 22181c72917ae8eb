// SPDX-License-Identifier: MIT
// What the programs need of their process's platform beyond the port: a
// clean end on a stop signal or Ctrl-C, standard streams the port cannot
// take, the platform's help, and whether output goes to a terminal.  One
// source per platform.  The local files are local.h's.
#ifndef CARDLINE_PLATFORM_H
#define CARDLINE_PLATFORM_H

#include <cstdio>

// Makes a stop signal (POSIX: SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT;
// Windows: Ctrl-C, Ctrl-Break, a closed console window) stop the port's
// waits instead of ending the process, so that the run can end the way a
// failure does.
void catch_interruptions(void);

// 1 when the stop came from the terminal's keys (POSIX: SIGINT, SIGQUIT;
// Windows: Ctrl-C, Ctrl-Break), so that pressing them again means something
// to the user; 0 for a stop sent by another program (SIGTERM, SIGHUP).
int stop_came_from_terminal(void);

// 1 when the interruption was a broken output pipe, which the reader of the
// output has asked for by going away: it gets no message.
int interruption_is_quiet(void);

// 1 when the write to standard output that just failed met a pipe whose
// reader has gone (POSIX: EPIPE; Windows: the broken pipe codes), which the
// reader asked for and gets no message.
int output_reader_gone(void);

// A write to a local file that is a pipe whose reader has gone raises
// (POSIX) the same signal as one to an output whose reader has gone, but it
// is a failed write of the copy: reported as such, it ends the run with
// status 1, not by the signal.  Called where that failure is reported.
void forget_local_broken_pipe(void);

// Ends the program with status, or, after an interruption, the way the
// platform's programs end on it (POSIX: the signal raised again with its
// default action, so the shell sees 128+N).
int finish(int status);

// Points closed standard streams somewhere harmless, so that the port's
// descriptor never takes their place and messages never reach the device.
void keep_standard_streams(void);

// 1 when arg is the platform's own way of asking for help besides --help
// and -h (Windows: "/?").
int is_platform_help_switch(const char *arg);

// The other forms a port can be given in (a device path, COMn), and where
// to find the ports present (name --ports): after a port refused.
void print_port_forms(const char *name);

// The lines of --help that only the platform has: how card paths are
// written there, and where to read more of the program whose usage is name
// (up to its first space).
void print_platform_help(const char *name);

// 1 when standard output, or standard error, is a terminal or console.
int output_is_terminal(void);
int error_is_terminal(void);

#endif
