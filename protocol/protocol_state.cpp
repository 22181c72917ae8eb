// SPDX-License-Identifier: MIT
// The protocol's state, each piece defined here once: the open port the
// senders and readers work on, how long an answer may stay silent, the copy
// programs' one buffer, and what the last answer read was.
#include "protocol_state.h"
#include "sdproto.h"

int port = 0;
int answer_timeout = 10000;

// The outgoing file block of pushcard, then the payload of the answer to it;
// pullcard's incoming payloads.
unsigned char buffer[SD_BUFFER_SIZE];

int longest_turnaround = 0;

static RunEnd answer_status = END_GARBLED;
static int answer_bytes = 0; // read of the answer under way, header included
static long long due_at = 0;
static RunEnd due_end = END_GARBLED;

RunEnd SDanswerStatus(void) { return answer_status; }

int SDanswerBegun(void) { return answer_bytes > 0 ? 1 : 0; }

void begin_answer(void)
{
    answer_status = END_GARBLED;
    answer_bytes = 0;
    due_at = 0;
}

void note_answer_byte(void) { answer_bytes++; }

void set_answer_status(RunEnd status) { answer_status = status; }

void set_answer_due(long long until, RunEnd late)
{
    due_at = until;
    due_end = late;
}

long long answer_due(RunEnd *late)
{
    *late = due_end;
    return due_at;
}
