// pushcard: copies a local file to a path on the card.
#include <cstdio>

#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

// The trailing space is on purpose: scripts that compare the usage text
// expect it, as the original program printed it.
static const char usage[] = "usage: pushcard port baud localpathfilename sdpathfilename ";

// 'A' 'P' ' ', the count in decimal digits, CR, then the block itself.
static void send_block(const unsigned char *block, int size)
{
    char digits[12];
    int length = snprintf(digits, sizeof digits, "%d", size);
    SDsendCMD('A', 'P', ' ');
    for (int i = 0; i < length; i++)
        SendByte(port, static_cast<unsigned char>(digits[i]));
    SendByte(port, SD_CR);
    SendBuf(port, block, size);
}

// Sends the file block by block; a refused block ends the copy, since every
// later block would land at the wrong offset.
static int send_file(FILE *local, const char *local_path)
{
    for (;;) {
        size_t got = fread(buffer, 1, SD_BLOCK_SIZE, local);
        if (got == 0) {
            if (!ferror(local))
                return 1;
            fprintf(stderr, "Error: Unable to read localfile %s\n", local_path);
            return 0;
        }
        send_block(buffer, static_cast<int>(got));
        getResultSimple();
        if (answer_failed())
            return 0;
        if (answer_refused()) {
            printf("Error: writing nodefile %s\n", reinterpret_cast<char *>(buffer));
            return 0;
        }
    }
}

int pushcard_run(int argc, char **argv)
{
    if (tool_front(argc, argv, usage, 4) != 0)
        return 1;
    const char *local_path = argv[3];
    const char *card_path = argv[4];
    if (!card_path_ok(card_path)) {
        CloseComport(port);
        return 1;
    }
    FILE *local = fopen(local_path, "rb");
    if (local == nullptr) {
        fprintf(stderr, "Error: Unable to open localfile %s\n", local_path);
        CloseComport(port);
        return 1;
    }
    int copied = open_card_file('W', card_path) && send_file(local, local_path);
    CloseComport(port);
    fclose(local);
    return copied ? 0 : 1;
}
