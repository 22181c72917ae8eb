// SPDX-License-Identifier: MIT
// The one place requests are sent, and the port a run holds.
#include "exchange.h"

#include "line_watch.h"
#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "steps.h"

static int stop_never_quiet(void) { return 0; }
static void nothing_to_end(void) {}

ExchangeHost host = {250, 1, stop_never_quiet, stop_never_quiet, nothing_to_end};

void exchange_host(const ExchangeHost *given) { host = *given; }

static int request_sent;
static int requests_this_run;

int exchange_open_port(int index, int baud)
{
    // The record is the device's, and two runs must never read or write it
    // out of turn: it is read only once the port is held, and what waits at
    // open is kept until then.  When the device may still owe the last run
    // an answer, that is the answer, to be read as such.
    ComportKeepInputOnOpen(1);
    if (OpenComport(index, baud, host.timeout, host.verbose) != 0)
        return 1;
    port = index;
    requests_this_run = 0;
    forget_other_holder();
    SDnoticeSlowAnswer(WAIT_NOTICE_MS, notice_other_holder);
    char key[64];
    char instance[64];
    if (!ComportDeviceKey(index, key, sizeof key, instance, sizeof instance))
        key[0] = '\0';
    port_record_open(key, instance);
    if (!port_record_found().owed)
        (void)ClearInput(port);
    return 0;
}

void exchange_close_port(void)
{
    // Written while the port is still held: a run that takes it next reads
    // what this one left.
    port_record_close();
    CloseComport(port);
}

int exchange_sent(void) { return request_sent; }

// When the last byte of request will have left the line at the port's rate.
static long long request_leaves_line_at(const SDrequest *request)
{
    return ComportClockMs() + byte_times_ms(SDrequestBytes(request));
}

// What the line is before each request: a stop, status letters already
// waiting in the input queue (an answer not asked for: every answer read so
// far was one step behind), or a lost line keep it from going.  Once an
// answer of this run has been read, any other byte waiting came after its
// last payload byte: it had more bytes than its count said (a digit of the
// count hit by noise), and what was read of it is not what was sent.
// Before the first request such bytes are what the quiet wait left, and are
// dropped.  A clean line costs no wait.
static RunEnd look_before_request(void)
{
    LineWatch rules = {};
    rules.stops = 1;
    rules.queued_only = 1;
    rules.queued_limit = 4096;
    rules.letters_end = 1;
    LineWatched seen = watch_line(&rules);
    if (seen.end == END_EXACT && seen.bytes > 0 && requests_this_run > 0)
        return END_GARBLED;
    return seen.end;
}

// A get-data answer carries at most the 512 bytes asked for: more, whatever
// its count and whether or not the buffer holds it, is no block of the file.
static RunEnd beyond_asked(char command, RunEnd read, int result)
{
    if (command != SD_GET_DATA)
        return read;
    if (read == END_TOO_LONG)
        return END_GARBLED;
    if (read == END_ANSWERED && result > SD_BLOCK_SIZE)
        return END_BEYOND_ASKED;
    return read;
}

// How the answer just read ended.  A stop cut the wait for it: the request
// is on its way and the device will answer it, so the answer is finished
// first.  A line fault the driver counted outweighs what the reader saw.
static RunEnd answer_end(char command, int result)
{
    RunEnd read = SDanswerStatus();
    if (read == END_STOPPED)
        read = finish_request_in_flight();
    // Silent to an earlier run and to this run's first request: not slow
    // but off, and the next run waits no longer than one answer limit.
    if (read == END_NO_ANSWER && requests_this_run == 1 && owed_answer_never_came())
        read = END_DEVICE_SILENT;
    if (ComportLineFaults(port) != 0)
        return END_LINE_FAULT;
    return beyond_asked(command, read, result);
}

RunEnd exchange(const SDrequest *request, int (*read_answer)(void), int *result)
{
    *result = 0;
    request_sent = 0;
    RunEnd looked = look_before_request();
    if (looked != END_EXACT)
        return step_ended(looked);
    // Owed before the first byte goes: a run killed at any point after it
    // leaves the record saying so.
    port_record_request_sent(request_leaves_line_at(request));
    request_sent = 1;
    requests_this_run++;
    SDsendRequest(request);
    *result = read_answer();
    return step_ended(answer_end(request->command, *result));
}
