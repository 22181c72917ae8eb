// SPDX-License-Identifier: MIT
// How a run ended, in one place: the message each end prints, what it
// leaves in the port's record, and the exit status.
#include <cstdio>
#include <cstring>

#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "steps.h"

// The kinds in faults, named for the message, in a fixed order.
static void name_faults(int faults, char *names, size_t size)
{
    static const struct {
        int bit;
        const char *name;
    } kinds[] = {{LINE_BREAK, "break"},
                 {LINE_FRAMING, "framing error"},
                 {LINE_PARITY, "parity error"},
                 {LINE_OVERRUN, "overrun"},
                 {LINE_BUFFER_OVERRUN, "input buffer overrun"}};
    names[0] = '\0';
    for (const auto &kind : kinds) {
        if (!(faults & kind.bit))
            continue;
        if (names[0] != '\0')
            strncat(names, ", ", size - strlen(names) - 1);
        strncat(names, kind.name, size - strlen(names) - 1);
    }
}

// In raw mode a break or a framing error arrives as a NUL among the data:
// the answer read may look whole and still be wrong.
static void report_line_fault(void)
{
    char names[80];
    name_faults(ComportLineFaults(port), names, sizeof names);
    printf("Error: line fault (%s) on %s; check the cable, or try a lower baud rate\n", names,
           ShortportName(port));
}

// A program that has the device open beside us (a terminal program, a
// modem manager probing a new device) takes the answers it reads.  Named
// once a run: as soon as a wait for an answer has lasted a second, as a
// notice on standard error (the run may still end exact, and its output
// may be the copy), and else after "no answer", with that message.
static int holder_looked_for;

void name_other_holder(FILE *stream)
{
    if (holder_looked_for)
        return;
    holder_looked_for = 1;
    char holder[128];
    if (!ComportOtherHolder(port, holder, sizeof holder))
        return;
    host.message_follows();
    fprintf(stream,
            "another program has %s open (%s) and may have read the answers: close it and try "
            "again\n",
            ShortportName(port), holder);
    fflush(stream);
}

void notice_other_holder(void) { name_other_holder(stderr); }

void forget_other_holder(void) { holder_looked_for = 0; }

// Silence has few causes, each for the user to check.
static void report_no_answer(void)
{
    printf("Error: no answer from sd-server on %s\n", ShortportName(port));
    puts("check that the device is on and runs sd-server, the cable, the port (--ports lists "
         "those present) and the baud rate");
    name_other_holder(stdout);
}

void report_interruption(void)
{
    host.message_follows();
    if (!host.stop_is_quiet())
        puts("Error: interrupted");
}

// The messages that name the port and nothing else.
static const struct {
    RunEnd end;
    const char *format;
} port_messages[] = {
    // Line noise in place of "OK" or "ER": a reader's result of 0 would
    // pass for an empty success and end a copy as if it were complete.
    {END_GARBLED, "Error: garbled answer from sd-server on %s; check the baud rate\n"},
    {END_BEYOND_ASKED, "Error: garbled answer from sd-server on %s; check the baud rate\n"},
    {END_LINE_LOST, "Error: lost the line to sd-server on %s\n"},
    {END_NOT_QUIET, "Error: sd-server on %s does not stop sending; check the baud rate\n"},
    // Answers among the bytes: the rate is right, and a device at a low
    // rate is still sending an earlier run's answer.
    {END_STILL_ANSWERING, "Error: sd-server on %s does not stop sending (an earlier run's "
                          "answer is still coming; try again in a moment)\n"},
    {END_OUT_OF_STEP, "Error: answers from sd-server on %s out of step; try again\n"},
    // Bytes still coming, but too slowly for the answer ever to end in time.
    {END_ANSWER_UNFINISHED, "Error: sd-server on %s stopped halfway through an answer\n"},
};

static void tell(RunEnd end)
{
    switch (end) {
    case END_ANSWERED:
    case END_REFUSED:      // the reader printed it
    case END_LOCAL_FAILED: // the program said why
    case END_EXACT:
    case END_UNDERWAY:
    case END_KINDS: return;
    case END_STOPPED:
    case END_STOPPED_ANSWERED:
    case END_STOPPED_UNFINISHED:
    case END_STOPPED_TWICE:
    case END_STOPPED_LINE_LOST: report_interruption(); return;
    default: break;
    }
    host.message_follows();
    if (end == END_NO_ANSWER || end == END_DEVICE_SILENT)
        report_no_answer();
    else if (end == END_LINE_FAULT)
        report_line_fault();
    else if (end == END_TOO_LONG)
        printf("Error: answer from sd-server longer than %d bytes\n", SD_PAYLOAD_MAX);
    for (const auto &message : port_messages)
        if (message.end == end)
            printf(message.format, ShortportName(port));
}

RunEnd step_ended(RunEnd end)
{
    port_record_note(end);
    tell(end);
    return end;
}

int run_exit_status(RunEnd end) { return end == END_EXACT ? 0 : 1; }
