// pullcard: copies a file on the card to a local file.
#include <cstdio>

#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

static const char usage[] = "usage: pullcard port baud sdpathfilename localpathfilename";

// Fetches blocks until an answer with count 0; a refusal ends the copy as a
// failure and leaves what arrived before it in the local file.
static int fetch_file(FILE *local, const char *local_path)
{
    int result;
    do {
        // The count of a get-data request is always the block size.
        static_assert(SD_BLOCK_SIZE == 512, "get-data asks for 512 bytes");
        SDsendCMD('A', 'G', ' ');
        SDsendCMD('5', '1', '2');
        SendByte(port, SD_CR);
        result = getResultSimple();
        if (answer_failure_reported())
            return 0;
        if (answer_refused()) {
            printf("Error: reading nodefile %s\n", reinterpret_cast<char *>(buffer));
            return 0;
        }
        if (result > 0 && fwrite(buffer, static_cast<size_t>(result), 1, local) != 1) {
            fprintf(stderr, "Error: Unable to write localfile %s\n", local_path);
            return 0;
        }
    } while (result > 0);
    return 1;
}

int pullcard_run(int argc, char **argv)
{
    if (asked_for_information(argc, argv, usage))
        return 0;
    if (!port_ready(argc, argv, usage, 4))
        return 1;
    const char *card_path = argv[3];
    const char *local_path = argv[4];
    if (!card_path_ok(card_path) || !open_card_file('R', card_path)) {
        CloseComport(port);
        return 1;
    }
    // Created only now, so that a refused card path leaves it untouched.
    FILE *local = fopen(local_path, "wb");
    if (local == nullptr) {
        fprintf(stderr, "Error: Unable to open localfile %s\n", local_path);
        CloseComport(port);
        return 1;
    }
    int copied = fetch_file(local, local_path);
    if (fclose(local) != 0 && copied) {
        fprintf(stderr, "Error: Unable to write localfile %s\n", local_path);
        copied = 0;
    }
    copied = copied && no_answer_follows();
    CloseComport(port);
    return copied ? 0 : 1;
}
