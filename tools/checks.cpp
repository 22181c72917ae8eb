// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "progress.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

int output_written(const char *what)
{
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 1;
    if (!output_reader_gone() && !interruption_is_quiet())
        fprintf(stderr, "Error: Unable to write the %s to standard output\n", what);
    return 0;
}

// A CR ends a request on the wire: the rest of the operand would be read by
// the card server as a request of its own.
int card_path_ok(const char *path)
{
    if (strchr(path, '\r') == nullptr)
        return 1;
    puts("Error: sdpathfilename must not contain a carriage return");
    return 0;
}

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

// When the driver has counted a line fault since the port opened, prints
// which and returns 1; otherwise 0.
static int line_fault_reported(void)
{
    int faults = ComportLineFaults(port);
    if (faults == 0)
        return 0;
    // In raw mode a break or a framing error arrives as a NUL among the
    // data: the answer read may look whole and still be wrong.
    char names[80];
    name_faults(faults, names, sizeof names);
    progress_break();
    printf("Error: line fault (%s) on %s; check the cable, or try a lower baud rate\n", names,
           ShortportName(port));
    return 1;
}

void report_garbled_answer(void)
{
    progress_break();
    printf("Error: garbled answer from sd-server on %s; check the baud rate\n",
           ShortportName(port));
}

void report_lost_line(void)
{
    progress_break();
    printf("Error: lost the line to sd-server on %s\n", ShortportName(port));
}

void report_interruption(void)
{
    progress_break();
    if (!interruption_is_quiet())
        puts("Error: interrupted");
}

// A program that has the device open beside us (a terminal program, a
// modem manager probing a new device) takes the answers it reads.
static void report_no_answer(void)
{
    progress_break();
    printf("Error: no answer from sd-server on %s\n", ShortportName(port));
    char holder[128];
    if (ComportOtherHolder(port, holder, sizeof holder))
        printf("another program has %s open (%s) and may have read the answers: close it and "
               "try again\n",
               ShortportName(port), holder);
}

// A get-data answer carries at most the 512 bytes asked for: more, whatever
// its count and whether or not the buffer holds it, is no block of the file.
static int block_beyond_asked(char command, int result)
{
    if (command != SD_GET_DATA)
        return 0;
    return SDanswerStatus() == SD_TOO_LONG || (SDanswerStatus() == SD_OK && result > SD_BLOCK_SIZE);
}

int answer_failure_reported(char command, int result)
{
    if (line_fault_reported())
        return 1;
    if (block_beyond_asked(command, result)) {
        report_garbled_answer();
        return 1;
    }
    switch (SDanswerStatus()) {
    case SD_NO_STATUS:
        // Line noise in place of "OK" or "ER": a reader's result of 0 would
        // pass for an empty success and end a copy as if it were complete.
        report_garbled_answer();
        return 1;
    case SD_SILENT: report_no_answer(); return 1;
    case SD_LINE_DOWN: report_lost_line(); return 1;
    case SD_TOO_LONG:
        progress_break();
        printf("Error: answer from sd-server longer than %d bytes\n", SD_PAYLOAD_MAX);
        return 1;
    case SD_INTERRUPTED: report_interruption(); return 1;
    default: return 0;
    }
}

int answer_refused(void) { return SDanswerStatus() == SD_ER; }

// The system's reason comes on a line of its own, after the fixed one:
// scripts match that line as it stands.
FILE *report_local_file(const char *what, const char *path)
{
    // A stop while the file waited (a pipe, a FIFO, a slow disk) cut the
    // call short: the run was interrupted, the file did nothing wrong.
    if (errno == EINTR && ComportInterrupted()) {
        report_interruption();
        return stdout;
    }
    forget_local_broken_pipe();
    const char *why = local_file_reason(); // before anything else can change it
    const char *shown = local_name_shown(path);
    progress_break();
    fprintf(stderr, "Error: Unable to %s localfile %s\n", what, shown);
    fprintf(stderr, "%s: %s\n", shown, why);
    return stderr;
}

void report_card_file_refused(const char *card_path)
{
    printf("Error: Unable to open nodefile %s\n", card_path);
    // Two spaces after the colon on purpose: scripts match the line.
    printf("Error from sd-server:  %s\n", SDshownText(buffer));
}
