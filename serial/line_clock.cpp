// SPDX-License-Identifier: MIT
// When the line last carried something: the moment the bytes written have
// left it at the port's rate, and the moment the last byte arrived.  A write
// returns once the bytes are queued, which at 110 baud is nearly a minute
// before the last of a block is on the wire, so silence from the device only
// counts from the later of the two.
#include "backend.h"
#include "rs232.h"

enum {
    BITS_PER_BYTE = 10,   // start bit, 8 data bits, stop bit
    WRITE_SLACK_MS = 5000 // an adapter's queue and a loaded host
};

static LineClock *clock_of(int index) { return &port_shared(index)->clock; }

void line_opened(int index, int baud)
{
    long long now = port_clock_ms();
    *clock_of(index) = LineClock{baud, now, now, 0};
}

// Rounded up: a byte part way out is still on the line.
static long long line_time_ms(int rate, long long bytes)
{
    return (bytes * BITS_PER_BYTE * 1000 + rate - 1) / rate;
}

int ComportLineTimeMs(int index, int count)
{
    if (index < 0 || index >= PORT_SLOTS || clock_of(index)->rate <= 0)
        return 0; // never opened: no line to time
    return static_cast<int>(line_time_ms(clock_of(index)->rate, count));
}

// A driver or a line that takes no timeout must still end a write: it has
// the time the bytes need behind those still on their way, and as long again
// as an adapter or a loaded host may hold them.
long long line_write_bound_ms(int index, int bytes)
{
    const LineClock *c = clock_of(index);
    long long queued = c->output_clear_at - port_clock_ms();
    if (queued < 0)
        queued = 0;
    int rate = c->rate > 0 ? c->rate : 110;
    return queued + line_time_ms(rate, bytes) + WRITE_SLACK_MS;
}

// The bytes queue behind whatever is still on its way, so they start on the
// wire no sooner than when the write began or the earlier bytes have gone.
void line_sent(int index, int bytes, long long write_started)
{
    LineClock *c = clock_of(index);
    long long start = c->output_clear_at > write_started ? c->output_clear_at : write_started;
    c->output_clear_at = start + line_time_ms(c->rate, bytes);
}

void line_received(int index)
{
    clock_of(index)->gap_before_last = ComportSilentMs(index);
    clock_of(index)->last_received_at = port_clock_ms();
}

int ComportLastGapMs(int index) { return clock_of(index)->gap_before_last; }

long long ComportClockMs(void) { return port_clock_ms(); }

int ComportSilentMs(int index)
{
    const LineClock *c = clock_of(index);
    long long since =
        c->output_clear_at > c->last_received_at ? c->output_clear_at : c->last_received_at;
    long long quiet = port_clock_ms() - since;
    if (quiet <= 0)
        return 0;
    return quiet > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(quiet);
}
