// scancard: lists a directory of the card, one answer per line.
#include <cstdio>

#include "platform.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

static const char usage[] = "usage: scancard port baud sdpathfilename";

// Prints one answer; 0 when it was a refusal or never arrived whole.  Every
// refusal ends the listing, also one whose text is a single byte.
static int read_answer(int *result)
{
    *result = SDoutputResultLine();
    return !answer_failure_reported() && !answer_refused();
}

// The first next-entry request goes out even when the begin answer was not
// an entry: the begin answer only opens the listing.
static int list_directory(const char *card_path)
{
    int result;
    SDsendCMD('A', 'B', ' ');
    SDsendStringCR(card_path);
    if (!read_answer(&result))
        return 0;
    do {
        SDsendCMD('A', 'M', SD_CR);
        if (!read_answer(&result))
            return 0;
    } while (result == 0);
    return 1;
}

// A listing that did not reach its reader (a full disk, a closed output) is
// no listing.
static int listing_written(void)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 1;
    fprintf(stderr, "Error: Unable to write the listing to standard output\n");
    return 0;
}

int scancard_run(int argc, char **argv)
{
    if (asked_for_information(argc, argv, usage))
        return 0;
    if (!port_ready(argc, argv, usage, 3))
        return 1;
    const char *card_path = argv[3];
    // On a terminal a control byte in a name would move the cursor, clear
    // the screen or forge a line; into a pipe or file every byte goes as sent.
    listing_to_terminal = output_is_terminal();
    int listed = card_path_ok(card_path) && list_directory(card_path) && no_answer_follows();
    CloseComport(port);
    if (!listed)
        return 1;
    return listing_written() ? 0 : 1;
}
