// SPDX-License-Identifier: MIT
#include "answer_header.h"

#include <cstdio>

#include "protocol_state.h"
#include "rs232.h"
#include "sdproto.h"

// Appends a digit without ever passing limit, so that no count, however many
// digits it has, overflows.
static int append_digit(int count, int digit, int limit)
{
    if (count > (limit - digit) / 10)
        return limit;
    return count * 10 + digit;
}

// The first byte of an answer, with the device's turnaround noted.
static int first_byte(void)
{
    int byte = rx_wait(port);
    if (byte >= 0 && ComportLastGapMs(port) > longest_turnaround)
        longest_turnaround = ComportLastGapMs(port);
    return byte;
}

enum {
    // An adapter holding bytes for its timer, and a loaded host reading
    // them late: what an answer may take beyond its time on the wire.
    ANSWER_MARGIN_MS = 1000,
};

// An answer whose header began at began_at has this long for its count
// payload bytes: the answer limit, their time on the wire at the port's
// rate, and the margin.  A device that trickles them never falls silent,
// so silence alone would not end it.
static void bound_payload(long long began_at, int count)
{
    const long long line = ComportLineTimeMs(port, count > 0 ? count : 0);
    set_answer_due(began_at + answer_timeout + line + ANSWER_MARGIN_MS, END_ANSWER_UNFINISHED);
}

// Bytes without a CR do not restart the silence limit, so a device that
// keeps sending (a wrong rate, a boot log) is bounded here: a header that
// has not ended answer_timeout ms after its first byte is garbled, and so
// is one whose bytes trickle past that bound and its margin.  Stray bytes
// before the status letters are accepted up to that bound.
int read_answer_header(RunEnd *status, int *count, int limit)
{
    *status = END_GARBLED;
    *count = -1;
    int byte = first_byte();
    long long started = ComportClockMs();
    set_answer_due(started + answer_timeout + ANSWER_MARGIN_MS, END_GARBLED);
    for (;; byte = rx_wait(port)) {
        if (byte < 0)
            return 0;
        if (ComportClockMs() - started >= answer_timeout) {
            *status = END_GARBLED;
            *count = 0;
            return 1;
        }
        if (byte == 'E' || byte == 'O') {
            // The partner is taken whatever it is: an 'E' followed by a CR
            // does not end the header.
            int partner = rx_wait(port);
            if (partner < 0)
                return 0;
            if (SDstatusLetters(byte, partner)) {
                *status = byte == 'E' ? END_REFUSED : END_ANSWERED;
                *count = 0;
            }
            continue;
        }
        if (byte == SD_CR) {
            bound_payload(started, *count);
            return 1;
        }
        if (byte >= '0' && byte <= '9' && *count >= 0)
            *count = append_digit(*count, byte - '0', limit);
    }
}

void print_refusal_line(void) { puts("\nERROR "); }
