// SPDX-License-Identifier: MIT
// The windows of the waits follow what the port knows of the line's latency
// timer (none on a pseudo-terminal or a UART, 1 ms on an adapter set to low
// latency); an unknown line (Windows, most adapters) is taken to have an
// adapter's default timer.
#include "line_watch.h"
#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "steps.h"

enum {
    QUIET_BYTE_TIMES = 4,    // a stream at the rate never pauses that long
    ADAPTER_LATENCY_MS = 16, // an adapter's latency timer at its default
    // A loaded host running the device's bytes to us late: a scheduler's
    // time slice and then some, on a busy two-core machine.
    SCHEDULING_MARGIN_MS = 10,
};

int byte_times_ms(int count) { return ComportLineTimeMs(port, count); }

// A stream from the device never pauses longer than a few byte times on the
// wire, nor longer than the adapter's timer plus a loaded host's delay once
// it has come through the adapter.  Without a record of the last run on the
// port, whatever sent last may be anything (another program, a network
// bridge with latency of its own): the floor of an unknown line holds.
int quiet_window_ms(void)
{
    int timer = ComportAdapterTimerMs(port);
    int floor =
        timer < 0 || !port_record_found().known ? QUIET_FLOOR_MS : timer + SCHEDULING_MARGIN_MS;
    int window = byte_times_ms(QUIET_BYTE_TIMES);
    return window > floor ? window : floor;
}

// Out of step, the answer still owed is the one to the last request, which
// went out about one turnaround before the answer just read: twice the
// longest turnaround seen in this run covers it, plus the adapter holding
// its first bytes for its timer (the known one, else the default: the
// turnarounds seen may have been at 1 ms), plus a few byte times or a
// margin for a loaded host.
int answer_window_ms(void)
{
    int slack = byte_times_ms(QUIET_BYTE_TIMES);
    if (slack < SCHEDULING_MARGIN_MS)
        slack = SCHEDULING_MARGIN_MS;
    int timer = ComportAdapterTimerMs(port);
    return 2 * longest_turnaround + (timer < 0 ? ADAPTER_LATENCY_MS : timer) + slack;
}

// Each empty read waits one window, not the per-byte timeout.  Every
// request has been answered (or none sent) by now, so quiet is timed from
// the last byte, not by the port's reckoning of our bytes on the wire.
RunEnd quiet_for(int window, int letters_end, long long *dropped)
{
    LineWatch rules = {};
    rules.stops = 1;
    rules.until = ComportClockMs() + answer_timeout + window;
    rules.at_deadline = END_NOT_QUIET;
    rules.read_ms = window;
    rules.usual_ms = host.timeout;
    rules.letters_end = letters_end;
    rules.quiet_ms = window;
    rules.quiet_from_start = 1;
    LineWatched seen = watch_line(&rules);
    if (dropped != nullptr)
        *dropped = seen.bytes;
    return seen.end == END_NOT_QUIET && seen.letters_seen ? END_STILL_ANSWERING : seen.end;
}
