// SPDX-License-Identifier: MIT
#include "progress.h"

#include <cstdio>

#include "platform.h"
#include "rs232.h"

enum { REDRAW_MS = 250 };

static int asked = 0;
static int shown = 0; // a line is on the terminal and not yet ended
// Zero or less draws no percentage, so an empty file never divides by zero.
static long long total = -1;
static long long moved = 0;
static long long began_at = 0;
static long long drawn_at = 0;
static int drawn_length = 0;

void progress_asked(void) { asked = 1; }

static const char *label = ""; // before the figures

void progress_begin_verify(long long bytes)
{
    progress_begin(bytes);
    label = "verify: ";
}

void progress_begin(long long bytes)
{
    label = "";
    if (!asked || !error_is_terminal())
        return;
    shown = 1;
    total = bytes;
    moved = 0;
    // The first line comes once there is a rate to show.
    began_at = ComportClockMs();
    drawn_at = began_at;
    drawn_length = 0;
}

static void draw(long long now)
{
    long long elapsed = now - began_at;
    long long rate = elapsed > 0 ? moved * 1000 / elapsed : 0;
    char line[96];
    int length;
    if (total > 0)
        length = snprintf(line, sizeof line, "%s%lld bytes, %lld bytes/s, %lld%%", label, moved,
                          rate, moved * 100 / total);
    else
        length = snprintf(line, sizeof line, "%s%lld bytes, %lld bytes/s", label, moved, rate);
    // Spaces over what a longer line before left.
    fprintf(stderr, "\r%s%*s", line, drawn_length > length ? drawn_length - length : 0, "");
    fflush(stderr);
    drawn_length = length;
    drawn_at = now;
}

void progress_moved(int bytes)
{
    if (!shown)
        return;
    // Counted before the time check, so a skipped redraw loses no bytes.
    moved += bytes;
    long long now = ComportClockMs();
    if (now - drawn_at >= REDRAW_MS)
        draw(now);
}

void progress_end(void)
{
    if (!shown)
        return;
    // Drawn whatever the time since the last redraw, so a copy shorter than REDRAW_MS still shows
    // its total.
    draw(ComportClockMs());
    progress_break();
}

void progress_break(void)
{
    if (!shown)
        return;
    shown = 0;
    if (drawn_length == 0)
        return; // no line yet: the message needs no line of its own
    fputc('\n', stderr);
    fflush(stderr);
}
