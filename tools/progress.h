// SPDX-License-Identifier: MIT
// --progress: a long copy shows how far it has come, on one line of
// standard error that is kept up to date, at most four times a second, and
// only when standard error is a terminal.  Without the option, or into a
// pipe or a file, nothing is shown.
#ifndef CARDLINE_PROGRESS_H
#define CARDLINE_PROGRESS_H

// The option was given.
void progress_asked(void);

// The copy begins: total bytes (a push's local file), or -1 when unknown.
void progress_begin(long long total);
// The same for a verify pass, whose line says so.
void progress_begin_verify(long long total);

// bytes more have been copied.
void progress_moved(int bytes);

// The copy is done: the line shows the total and ends.
void progress_end(void);

// A message follows: the line ends where it stands (nothing when none is
// shown).
void progress_break(void);

#endif
