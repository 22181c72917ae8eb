// SPDX-License-Identifier: MIT
// What the programs need of their platform beyond the port: a clean end on
// a stop signal or Ctrl-C, standard streams the port cannot take, and
// whether output goes to a terminal.  One source per platform.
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

// Local files by their names as typed (local_files_*.cpp).  On Windows the command line is read
// as wide text and each operand kept as UTF-8, so that a local name is used
// as typed (any name Windows allows) and a card path is converted once, as
// below; elsewhere argv stays as it is.
void command_line_as_typed(int *argc, char ***argv);

// The card path as it is sent: on Windows in the ANSI code page, with a '\'
// taken for the '/' a card path is written with; null, after printing why,
// when the code page lacks one of its characters.  Elsewhere as typed.
const char *card_path_as_sent(const char *typed);

// A local file opened, found a folder, or named in a message, by the name
// as typed: on Windows through the wide functions, and in a message in the
// console's code page (the ANSI one into a pipe), a character it lacks as
// '?'.  local_name_shown's text lasts until its next call.
FILE *open_local_file(const char *path, const char *mode);
int local_is_folder(const char *path);
const char *local_name_shown(const char *path);

// The local file a pull writes (local_copy_*.cpp).  Where the target is a
// regular file, or nothing is there yet, the copy goes into a new file
// beside it, in the same folder, which takes the target's place (its
// permission bits, owner and group kept; a symbolic link keeps pointing
// where it did) only once the copy is exact: a failed or interrupted pull
// leaves the target as it was.  Anything else (a FIFO, a device, a
// terminal, Windows' NUL) is written as it stands.  One copy at a time.
// open_local_copy returns null when the copy cannot be begun, with the
// reason for local_file_reason; keep_local_copy closes it and puts it in
// place, 1 when done, 0 with the reason; drop_local_copy closes it and
// removes the new file.
FILE *open_local_copy(const char *path);
int keep_local_copy(FILE *file);
void drop_local_copy(FILE *file);
// What a failed copy leaves, as known once it is open: the target as it
// stands, written part way; the target as it was, untouched; or, where
// nothing was there, still nothing.
enum LocalCopy { LOCAL_COPY_IN_PLACE, LOCAL_COPY_REPLACES, LOCAL_COPY_NEW };
int local_copy_kind(void);

// 1 when a name for a local file made from a card file's name is a device
// of the platform rather than a file (Windows: NUL, COM7, aux.log, ...).
int local_name_is_device(const char *name);

// The size of the regular file open as file, -1 for anything else (a pipe,
// a device).
long long local_file_size(FILE *file);

// 1 when standard output, or standard error, is a terminal or console.
int output_is_terminal(void);
int error_is_terminal(void);

// The system's words for why the last local file call failed (strerror;
// on Windows FormatMessage, in the console's code page when standard error
// is a console).  The next call overwrites it.
const char *local_file_reason(void);

#endif
