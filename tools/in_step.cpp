// SPDX-License-Identifier: MIT
// Keeping the answers in step with the requests.  The card server answers
// each request once, in order, and sends nothing unasked; but a device may
// still be answering a run that was killed or gave up, and the purge at open
// drops only what had arrived by then.  An old answer taken for the answer
// to our first request would put every exchange one step behind and end a
// copy "successfully" with the wrong bytes.
#include <cstdio>

#include "platform.h"
#include "progress.h"
#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"
#include "waits.h"

// The windows follow what the port knows of the line's latency timer (none
// on a pseudo-terminal or a UART, 1 ms on an adapter set to low latency);
// an unknown line (Windows, most adapters) is taken to have an adapter's
// default timer.
enum {
    QUIET_BYTE_TIMES = 4, // a stream at the rate never pauses that long
    BITS_PER_BYTE = 10,
    ADAPTER_LATENCY_MS = 16, // an adapter's latency timer at its default
    // A loaded host running the device's bytes to us late: a scheduler's
    // time slice and then some, on a busy two-core machine.
    SCHEDULING_MARGIN_MS = 10,
    LOOK_LIMIT = 4096,     // bytes the look before a request reads at most
    STOP_NOTICE_MS = 1000, // a stop that takes longer than this says why
    STOP_POLL_MS = 50,     // how often finishing a request looks for a second stop
};

// "OK" or "ER": the start of an answer.
static int status_letters(int previous, int byte)
{
    return (previous == 'O' && byte == 'K') || (previous == 'E' && byte == 'R');
}

int byte_times_ms(int count) { return (count * BITS_PER_BYTE * 1000 + baudrate - 1) / baudrate; }

// The line's latency timer as the port knows it, -1 when unknown.
static int known_timer_ms(void) { return ComportAdapterTimerMs(port); }

// A stream from the device never pauses longer than a few byte times on the
// wire, nor longer than the adapter's timer plus a loaded host's delay once
// it has come through the adapter.  Without a record of the last run on the
// port, whatever sent last may be anything (another program, a network
// bridge with latency of its own): the floor of an unknown line holds.
int quiet_window_ms(void)
{
    int timer = known_timer_ms();
    int floor =
        timer < 0 || !port_record_found().known ? QUIET_FLOOR_MS : timer + SCHEDULING_MARGIN_MS;
    int window = byte_times_ms(QUIET_BYTE_TIMES);
    return window > floor ? window : floor;
}

// The window in which an answer the device still owes us would begin.  Out
// of step, that answer is the one to the last request, which went out about
// one turnaround before the answer just read: twice the longest turnaround
// seen in this run covers it, plus the adapter holding its first bytes for
// its timer (the known one, else the default: the turnarounds seen may have
// been at 1 ms), plus a few byte times or a margin for a loaded host.
static int answer_window_ms(void)
{
    int slack = byte_times_ms(QUIET_BYTE_TIMES);
    if (slack < SCHEDULING_MARGIN_MS)
        slack = SCHEDULING_MARGIN_MS;
    int timer = known_timer_ms();
    return 2 * longest_turnaround + (timer < 0 ? ADAPTER_LATENCY_MS : timer) + slack;
}

// Reads and drops bytes until none has come for window ms; a line that
// keeps sending for answer_timeout ms beyond one window never will, and is
// NOT_QUIET_ANSWERING when status letters were among what it sent.  With
// stop_at_answer, status letters ("OK" or "ER") end the wait at once: the
// bytes are an answer, not noise.
WaitEnd drop_until_quiet(int window, int stop_at_answer)
{
    // Each empty read then waits one window, not the per-byte timeout; if
    // the port refuses, the wait is as long as that timeout, and no less
    // sound.
    (void)SetComportTimeout(port, window);
    long long started = ComportClockMs();
    // Quiet is timed here from the last byte, not by the port's silence:
    // every request has been answered (or none sent) by now, and a line
    // faster than its rate (a pseudo-terminal) would leave the port still
    // reckoning our last blocks to be on the wire.
    long long last_byte_at = started;
    int previous = -1;
    int letters_seen = 0;
    WaitEnd end = NOT_QUIET;
    while (ComportClockMs() - started < answer_timeout + window) {
        if (ComportInterrupted()) {
            end = STOPPED;
            break;
        }
        int byte = ReceiveByte(port);
        if (byte >= 0) {
            if (status_letters(previous, byte)) {
                letters_seen = 1;
                if (stop_at_answer) {
                    end = ANSWER_SEEN;
                    break;
                }
            }
            previous = byte;
            last_byte_at = ComportClockMs();
            continue;
        }
        if (ComportFailed(port)) {
            end = LINE_DOWN;
            break;
        }
        if (ComportClockMs() - last_byte_at >= window) {
            end = QUIET;
            break;
        }
    }
    (void)SetComportTimeout(port, timeout);
    return end == NOT_QUIET && letters_seen ? NOT_QUIET_ANSWERING : end;
}

int wait_ended_quiet(WaitEnd end)
{
    if (end != QUIET)
        progress_break();
    switch (end) {
    case QUIET: return 1;
    case NOT_QUIET:
        printf("Error: sd-server on %s does not stop sending; check the baud rate\n",
               ShortportName(port));
        return 0;
    case NOT_QUIET_ANSWERING:
        // Answers among the bytes: the rate is right, and a device at a low
        // rate is still sending an earlier run's answer.
        printf("Error: sd-server on %s does not stop sending (an earlier run's answer is still "
               "coming; try again in a moment)\n",
               ShortportName(port));
        return 0;
    case ANSWER_SEEN:
        printf("Error: answers from sd-server on %s out of step; try again\n", ShortportName(port));
        return 0;
    case LINE_DOWN: report_lost_line(); return 0;
    case STOPPED: report_interruption(); return 0;
    }
    return 0;
}

int line_quiet_before_first_request(void)
{
    longest_turnaround = 0;
    if (!owed_answer_waited_out() || !wait_ended_quiet(drop_until_quiet(quiet_window_ms(), 0)))
        return 0;
    // Faults counted so far came with the bytes just dropped (a device
    // resetting sends a break): none of them touched an answer.
    (void)ClearInput(port);
    port_record_note(LEFT_CLEAN);
    return 1;
}

// How a failed look or end check leaves the line for the next run; a stop
// there leaves it as the last answer did.
static void note_line_left_by(WaitEnd end)
{
    switch (end) {
    case QUIET:
    case STOPPED: return;
    case NOT_QUIET: port_record_note(LEFT_GARBLED); return;
    case NOT_QUIET_ANSWERING:
    case ANSWER_SEEN: port_record_note(LEFT_OUT_OF_STEP); return;
    case LINE_DOWN: port_record_note(LEFT_LOST_LINE); return;
    }
}

int no_answer_follows(void)
{
    WaitEnd end = drop_until_quiet(answer_window_ms(), 1);
    note_line_left_by(end);
    return wait_ended_quiet(end);
}

// What is already in the input queue, read without waiting: a byte at a
// time while the queue says one is there.  Every answer
// so far has been read to its end, so status letters there are an answer
// the run did not ask for: every answer read was one step behind.
static WaitEnd look_at_queue(void)
{
    int previous = -1;
    for (int i = 0; i < LOOK_LIMIT && ByteReady(port); i++) {
        int byte = ReceiveByte(port);
        if (byte < 0)
            return ComportFailed(port) ? LINE_DOWN : QUIET;
        if (status_letters(previous, byte))
            return ANSWER_SEEN;
        previous = byte;
    }
    return QUIET;
}

int request_may_go(void)
{
    if (ComportInterrupted()) {
        report_interruption();
        return 0;
    }
    WaitEnd end = look_at_queue();
    note_line_left_by(end);
    return wait_ended_quiet(end);
}

static void tell_of_slow_stop(void)
{
    // Nothing for a reader that went away: it reads no more.
    if (interruption_is_quiet())
        return;
    progress_break();
    // A second press of keys that were never pressed would mean nothing to
    // a user who stopped the run with kill or a service manager.
    printf("Stopping: finishing the request on its way to sd-server on %s; %s to stop at once\n",
           ShortportName(port), stop_came_from_terminal() ? "press Ctrl-C again" : "stop it again");
    fflush(stdout);
}

// Bounds the wait for a device that never stops: silence for the answer
// limit once the request has left the line, or that limit plus a block out
// and a block in at the rate, from the stop on.
static int finishing_over(long long stopped_at, int begun, long long last_byte_at)
{
    long long now = ComportClockMs();
    if (begun && now - last_byte_at >= answer_window_ms())
        return 1;
    if (!begun && ComportSilentMs(port) >= answer_timeout)
        return 1;
    return now - stopped_at >= answer_timeout + byte_times_ms(2 * SD_BUFFER_SIZE);
}

// How the finish left the line: clean only when the answer had begun and
// then stayed quiet for as long as one still coming would take.
static int line_left_by_finish(int begun, long long last_byte_at)
{
    if (ComportFailed(port))
        return LEFT_LOST_LINE;
    if (ComportStops() >= 2)
        return LEFT_STOPPED_TWICE;
    if (begun && ComportClockMs() - last_byte_at >= answer_window_ms())
        return LEFT_CLEAN;
    return LEFT_STOPPED;
}

int finish_request_in_flight(void)
{
    ComportTakeStop();
    const long long stopped_at = ComportClockMs();
    int told = 0;
    int begun = SDanswerBegun();
    long long last_byte_at = stopped_at;
    (void)SetComportTimeout(port, STOP_POLL_MS);
    while (ComportStops() < 2 && !finishing_over(stopped_at, begun, last_byte_at)) {
        if (!told && ComportClockMs() - stopped_at >= STOP_NOTICE_MS) {
            tell_of_slow_stop();
            told = 1;
        }
        int byte = ReceiveByte(port);
        if (byte >= 0) {
            begun = 1;
            last_byte_at = ComportClockMs();
        } else if (ComportFailed(port)) {
            break;
        }
    }
    (void)SetComportTimeout(port, timeout);
    return line_left_by_finish(begun, last_byte_at);
}
