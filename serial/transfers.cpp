// SPDX-License-Identifier: MIT
// The module's transfers, each one read or write of the platform backend.
#include "backend.h"
#include "rs232.h"

enum { POLL_MAX = 4096 };

static int write_noted(int index, const unsigned char *buf, int size)
{
    long long started = port_clock_ms();
    int written = port_write(index, buf, size);
    if (written > 0)
        line_sent(index, written, started);
    return written;
}

// The bytes read; 0 when none came, the read having failed or timed out.
static int read_noted(int index, unsigned char *buf, int size)
{
    int got = port_read(index, buf, size);
    if (got <= 0)
        return 0;
    line_received(index);
    return got;
}

int SendByte(int index, unsigned char byte) { return write_noted(index, &byte, 1) == 1 ? 1 : 0; }

int ReceiveByte(int index)
{
    unsigned char byte;
    if (read_noted(index, &byte, 1) != 1)
        return -1;
    return byte;
}

int PollComport(int index, unsigned char *buf, int size)
{
    if (size > POLL_MAX)
        size = POLL_MAX;
    return read_noted(index, buf, size);
}

int SendBuf(int index, const unsigned char *buf, int size) { return write_noted(index, buf, size); }
