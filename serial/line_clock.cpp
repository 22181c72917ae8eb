// When the line last carried something: the moment the bytes written have
// left it at the port's rate, and the moment the last byte arrived.  A write
// returns once the bytes are queued, which at 110 baud is nearly a minute
// before the last of a block is on the wire, so silence from the device only
// counts from the later of the two.
#include "backend.h"
#include "rs232.h"

enum { BITS_PER_BYTE = 10 }; // start bit, 8 data bits, stop bit

static int line_rate[COMPORT_COUNT];
static long long output_clear_at[COMPORT_COUNT];
static long long last_received_at[COMPORT_COUNT];
static int gap_before_last[COMPORT_COUNT];

void line_opened(int index, int baud)
{
    line_rate[index] = baud;
    output_clear_at[index] = port_clock_ms();
    last_received_at[index] = output_clear_at[index];
    gap_before_last[index] = 0;
}

// The bytes queue behind whatever is still on its way, so they start on the
// wire no sooner than when the write began or the earlier bytes have gone.
void line_sent(int index, int bytes, long long write_started)
{
    long long start = output_clear_at[index] > write_started ? output_clear_at[index] : write_started;
    long long bit_ms = static_cast<long long>(bytes) * BITS_PER_BYTE * 1000;
    output_clear_at[index] = start + (bit_ms + line_rate[index] - 1) / line_rate[index];
}

void line_received(int index)
{
    gap_before_last[index] = ComportSilentMs(index);
    last_received_at[index] = port_clock_ms();
}

int ComportLastGapMs(int index) { return gap_before_last[index]; }

long long ComportClockMs(void) { return port_clock_ms(); }

int ComportSilentMs(int index)
{
    long long since = output_clear_at[index] > last_received_at[index] ? output_clear_at[index]
                                                                        : last_received_at[index];
    long long quiet = port_clock_ms() - since;
    if (quiet <= 0)
        return 0;
    return quiet > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(quiet);
}
