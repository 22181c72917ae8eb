// SPDX-License-Identifier: MIT
// Each empty ReceiveByte has already waited one read timeout, so the loop
// sleeps in the port; a failed port ends it at once instead of spinning,
// and a stop within one read timeout.
#include "line_watch.h"

#include "rs232.h"
#include "sdproto.h"

static int stopped(const LineWatch *rules)
{
    return rules->stops == 2 ? ComportStops() >= 2 : ComportInterrupted();
}

// Before each read: what the stop, the deadline or the notice ends, or
// END_KINDS while the watch goes on.
static RunEnd before_read(const LineWatch *rules, long long started, int *told)
{
    // Looked at before every byte: on a busy line bytes never stop coming.
    if (stopped(rules))
        return rules->stops == 2 ? END_STOPPED_TWICE : END_STOPPED;
    if (rules->until == 0 && rules->notice_ms == 0)
        return END_KINDS;
    long long now = ComportClockMs();
    if (rules->until != 0 && now >= rules->until)
        return rules->at_deadline;
    if (!*told && rules->notice_ms != 0 && now - started >= rules->notice_ms) {
        rules->notice();
        *told = 1;
    }
    return END_KINDS;
}

// What a byte just read ends, or END_KINDS.
static RunEnd after_byte(const LineWatch *rules, LineWatched *seen, int *previous, int byte)
{
    seen->bytes++;
    seen->byte = byte;
    if (rules->quiet_ms != 0)
        seen->last_byte_at = ComportClockMs();
    const int letters = SDstatusLetters(*previous, byte);
    *previous = byte;
    if (letters) {
        seen->letters_seen = 1;
        if (rules->letters_end)
            return END_OUT_OF_STEP;
    }
    return rules->byte_ends ? END_ANSWERED : END_KINDS;
}

// What a read that brought nothing ends, or END_KINDS.
static RunEnd after_empty_read(const LineWatch *rules, const LineWatched *seen)
{
    if (ComportFailed(port))
        return END_LINE_LOST;
    if (rules->queued_only)
        return END_EXACT;
    // Quiet is timed here from the last byte, not by the port's silence: a
    // line faster than its rate (a pseudo-terminal) would leave the port
    // still reckoning our last bytes to be on the wire.
    if (rules->quiet_ms != 0 && (seen->bytes > 0 || rules->quiet_from_start) &&
        ComportClockMs() - seen->last_byte_at >= rules->quiet_ms)
        return END_EXACT;
    // Silence is the port's to measure: it starts only once the request has
    // left the line, which at slow rates is long after it was written.
    if (rules->silent_ms != 0 && seen->bytes == 0 && ComportSilentMs(port) >= rules->silent_ms)
        return END_NO_ANSWER;
    return END_KINDS;
}

static RunEnd watch(const LineWatch *rules, LineWatched *seen)
{
    const long long started = seen->last_byte_at;
    int told = 0;
    int previous = -1;
    for (;;) {
        RunEnd end = before_read(rules, started, &told);
        if (end != END_KINDS)
            return end;
        if (rules->queued_only && (seen->bytes >= rules->queued_limit || !ByteReady(port)))
            return END_EXACT;
        int byte = ReceiveByte(port);
        end = byte >= 0 ? after_byte(rules, seen, &previous, byte) : after_empty_read(rules, seen);
        if (end != END_KINDS)
            return end;
    }
}

LineWatched watch_line(const LineWatch *rules)
{
    LineWatched seen = {END_EXACT, -1, 0, 0, 0};
    if (rules->until != 0 || rules->notice_ms != 0 || rules->quiet_ms != 0)
        seen.last_byte_at = ComportClockMs();
    // If the port refuses the short timeout, each read waits the usual one:
    // longer, and no less sound.
    if (rules->read_ms != 0)
        (void)SetComportTimeout(port, rules->read_ms);
    seen.end = watch(rules, &seen);
    if (rules->read_ms != 0)
        (void)SetComportTimeout(port, rules->usual_ms);
    return seen;
}
