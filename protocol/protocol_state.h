// SPDX-License-Identifier: MIT
// The readers' side of the protocol's state.
#ifndef CARDLINE_PROTOCOL_STATE_H
#define CARDLINE_PROTOCOL_STATE_H

#include "sdproto.h"

// A reader begins an answer: no status, no byte read yet.
void begin_answer(void);

// rx_wait has read a byte of the answer under way.
void note_answer_byte(void);

// Records what the answer being read turned out to be (END_ANSWERED, END_NO_ANSWER...).
void set_answer_status(RunEnd status);

// The ComportClockMs by which the answer under way must have ended, and
// how it ends when it has not (0: no bound yet but silence); begin_answer
// clears it.
void set_answer_due(long long until, RunEnd late);
long long answer_due(RunEnd *late);

#endif
