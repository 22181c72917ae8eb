// SPDX-License-Identifier: MIT
// The answer header grammar, shared by both readers.
#ifndef CARDLINE_ANSWER_HEADER_H
#define CARDLINE_ANSWER_HEADER_H

#include "sdproto.h"

// Reads a header up to its CR.  *status becomes END_GARBLED, END_ANSWERED or
// END_REFUSED; *count the payload count, held at limit when larger.
// Returns 0 when the line was lost on the way (SDanswerStatus says how).
int read_answer_header(RunEnd *status, int *count, int limit);

// Prints the line every "ER" answer begins with, before its payload: an
// empty line, then "ERROR " with its trailing space.
void print_refusal_line(void);

#endif
