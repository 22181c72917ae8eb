// SPDX-License-Identifier: MIT
// scancard: lists a directory of the card, one answer per line.
#include <cstdio>

#include "platform.h"
#include "sdproto.h"
#include "tool.h"

static const char usage[] = "usage: scancard port baud sdpathfilename";

// The first next-entry request goes out even when the begin answer was not
// an entry: the begin answer only opens the listing.  Every refusal ends the
// listing, also one whose text is a single byte.  Each entry is handed on
// as it comes, also into a pipe (| grep shows it at once, | head -3 ends the
// run after three): a reader that has gone ends the run at the next entry.
static RunEnd list_entries(char **)
{
    static const SDrequest next_entry = {SD_NEXT_ENTRY, nullptr, nullptr, 0};
    int result;
    do {
        (void)fflush(stdout);
        RunEnd end = exchange(&next_entry, SDoutputResultLine, &result);
        if (end != END_ANSWERED)
            return end;
    } while (result == 0);
    return output_written("listing") ? END_EXACT : END_LOCAL_FAILED;
}

static const Tool scancard = {
    usage,
    "scancard lists a folder of the card.",
    3,                  // operands
    0,                  // no --progress: the listing shows itself
    3,                  // the card path
    0,                  // no local file written
    SD_BEGIN_LISTING,   // the open request
    SDoutputResultLine, // prints the begin answer as the listing's first line
    nullptr,            // a refusal is the reader's lines alone
    nullptr,            // prepare
    list_entries,       // body
    nullptr,            // no --verify
    nullptr,            // release
};

int scancard_run(int argc, char **argv) { return run_tool(&scancard, argc, argv); }
