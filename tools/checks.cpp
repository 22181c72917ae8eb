// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange.h"
#include "local.h"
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
    // The system's reason before anything else can change it; a new file in
    // a folder that is not there is told as such, not as whatever the open
    // of a name ending in '/' happens to say.
    const char *why = local_file_reason();
    if (local_folder_missing(path))
        why = "no such folder";
    const char *shown = local_name_shown(path);
    progress_break();
    fprintf(stderr, "Error: Unable to %s localfile %s\n", what, shown);
    fprintf(stderr, "%s: %s\n", shown, why);
    return stderr;
}

void report_verify_in_place(const char *path)
{
    progress_break();
    fprintf(stderr,
            "Error: --verify cannot keep an unverified read out of localfile %s: it is written as "
            "it stands (no regular file, or a folder that takes no new file); it is left as it "
            "was\n",
            local_name_shown(path));
}

// The card path as sent is in the card's code page, which a Windows
// console does not show in.
void report_card_file_refused(const char *card_path)
{
    char *console = ComportConsoleText(card_path, 0);
    printf("Error: Unable to open nodefile %s\n", console != nullptr ? console : card_path);
    free(console);
    // Two spaces after the colon on purpose: scripts match the line.
    printf("Error from sd-server:  %s\n", SDshownText(buffer));
}
