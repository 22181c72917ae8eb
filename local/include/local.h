// SPDX-License-Identifier: MIT
// The local side of a copy: a body reaches the line through the exchange
// and the local file system through this header alone.  Names as typed,
// local files, a pull's copy beside its target, the names Windows keeps
// for devices, sizes and the system's reasons.  One source per platform
// where the platforms differ.
#ifndef CARDLINE_LOCAL_H
#define CARDLINE_LOCAL_H

#include <cstddef>
#include <cstdio>

// Local files by their names as typed (local_files_*.cpp).  On Windows
// the command line is read as wide text and each operand kept as UTF-8, so
// that a local name is used as typed (any name Windows allows) and a card
// path is converted once, as below; elsewhere argv stays as it is.
void command_line_as_typed(int *argc, char ***argv);

// The card path as it is sent: on Windows in the ANSI code page, with a '\'
// taken for the '/' a card path is written with; null, after printing why,
// when the code page lacks one of its characters.  Elsewhere as typed.
const char *card_path_as_sent(const char *typed);

// A local file opened, found a folder, or named in a message, by the name
// as typed: on Windows through the wide functions, and in a message in the
// console's code page (the ANSI one into a pipe), a character it lacks as
// '?'.  local_name_shown's text lasts until its next call.
// "-" is standard input (mode "rb") or standard output: a stream of its
// own on the same file, in binary mode, that closing leaves open.
FILE *open_local_file(const char *path, const char *mode);
int local_is_folder(const char *path);
// 1 when path names the file standard output is (a pull to /dev/stdout, or
// to the file the output is sent to): then no message may go there.
int local_is_standard_output(const char *path);

// With on, every message the run prints on standard output goes to standard
// error instead, and a copy to "-" still to standard output as it was;
// with 0, back as it was.
void messages_to_standard_error(int on);

// 1 when the folder path names a file in (or, ending in a separator, the
// folder it names) does not exist: the reason a new file there fails.
int local_folder_missing(const char *path);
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
// With in_place 0 a target that would be written as it stands is not
// opened at all: null, and local_copy_only_in_place says 1 (else 0).
FILE *open_local_copy(const char *path, int in_place);
int local_copy_only_in_place(void);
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

// 1 when another program has the file at path open so that it cannot be
// replaced (Windows: opened without sharing its deletion), found before a
// pull begins; 0 for a file free to replace, none, or elsewhere.
int local_target_held(const char *path);

// 1 when the last name of a path typed is a device's with something after
// it (Windows: com3.txt, aux.csv, NUL:, nul:.txt): the device, not a file
// of that name, as the user surely meant.  A bare device name (NUL, CON)
// is the device, on purpose.  0 elsewhere.
int local_typed_name_is_device(const char *path);

// name inside the folder typed, into inside (size bytes): after a
// separator, or (Windows) a drive's colon, as it stands ("C:" is the
// current folder of drive C:), else after the platform's separator ('\\'
// in a \\?\ path).  0 when it does not fit.
int local_path_inside(const char *folder, const char *name, char *inside, size_t size);

// The size of the regular file open as file, -1 for anything else (a pipe,
// a device).
long long local_file_size(FILE *file);

// The system's words for why the last local file call failed (strerror;
// on Windows FormatMessage, in the console's code page when standard error
// is a console).  The next call overwrites it.
const char *local_file_reason(void);

#endif
