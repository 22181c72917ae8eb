// pushcard: copies a local file to a path on the card.
#include <cstdio>
#include <cstring>

#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

// The trailing space is on purpose: scripts that compare the usage text
// expect it.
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

// Reads the next block of the local file into buffer: its size, 0 at the
// end of the file, or -1 after printing why it could not be read.
static int read_block(FILE *local, const char *local_path)
{
    size_t got = fread(buffer, 1, SD_BLOCK_SIZE, local);
    if (got > 0 || !ferror(local))
        return static_cast<int>(got);
    fprintf(stderr, "Error: Unable to read localfile %s\n", local_path);
    return -1;
}

// Sends the file block by block, starting with the block already in
// buffer; a refused block ends the copy, since every later block would land
// at the wrong offset.
static int send_file(FILE *local, const char *local_path, int size)
{
    while (size > 0) {
        send_block(buffer, size);
        getResultSimple();
        if (answer_failure_reported())
            return 0;
        if (answer_refused()) {
            printf("Error: writing nodefile %s\n", reinterpret_cast<char *>(buffer));
            return 0;
        }
        size = read_block(local, local_path);
    }
    return size == 0;
}

// The first block is read before the card file is opened: opening it for
// writing empties it, so a local file that cannot be read (a folder, an I/O
// error) must be refused before anything reaches the card.
static int push_file(FILE *local, const char *local_path, const char *card_path)
{
    int first = read_block(local, local_path);
    if (first < 0)
        return 0;
    // The open request's answer comes into buffer, over the first block.
    unsigned char first_block[SD_BLOCK_SIZE];
    memcpy(first_block, buffer, static_cast<size_t>(first));
    if (!open_card_file('W', card_path))
        return 0;
    memcpy(buffer, first_block, static_cast<size_t>(first));
    return send_file(local, local_path, first) && no_answer_follows();
}

int pushcard_run(int argc, char **argv)
{
    if (asked_for_information(argc, argv, usage))
        return 0;
    if (!port_ready(argc, argv, usage, 4))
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
    int copied = push_file(local, local_path, card_path);
    CloseComport(port);
    fclose(local);
    return copied ? 0 : 1;
}
