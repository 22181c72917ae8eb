// SPDX-License-Identifier: MIT
// pushcard: copies a local file to a path on the card.
#include <cstdio>
#include <cstring>

#include "block_digests.h"
#include "push_read_back.h"
#include "local.h"
#include "platform.h"
#include "progress.h"
#include "sdproto.h"
#include "tool.h"

// The trailing space is on purpose: scripts that compare the usage text
// expect it.
static const char usage[] = "usage: pushcard port baud localpathfilename sdpathfilename ";

// The local file from prepare to release, and its first block, read before
// the card file is opened.
static FILE *local;
static const char *local_path;
static unsigned char first_block[SD_BLOCK_SIZE];
static int first_size;

// Reads the next block of the local file into block: its size, 0 at the end
// of the file, or -1 after printing why it could not be read (on the stream
// read_failure_told_on).  A read that failed part way fails the block: what
// came before the error is no block of the file, and sent it would shift
// every later one.
static FILE *read_failure_told_on;
static int read_block(unsigned char *block)
{
    size_t got = fread(block, 1, SD_BLOCK_SIZE, local);
    if (!ferror(local))
        return static_cast<int>(got);
    read_failure_told_on = report_local_file("read", local_path);
    return -1;
}

// The first block is read before the card file is opened: opening it for
// writing empties it, so a local file that cannot be read (a folder, an I/O
// error) must be refused before anything reaches the card.
static int prepare_local_file(char **argv)
{
    local_path = argv[3];
    local = open_local_file(local_path, "rb");
    if (local == nullptr) {
        report_local_file("open", local_path);
        return 0;
    }
    first_size = read_block(first_block);
    return first_size >= 0;
}

// After a failed copy, where the failure was told: the card file was
// emptied by the open and holds the blocks the card server took, and
// perhaps the one whose answer failed; the protocol has no request that
// removes it.
static void tell_card_file(FILE *where, const char *card_path, long long held, int in_doubt)
{
    if (interruption_is_quiet())
        return;
    fprintf(where, "the card file %s is left incomplete: it holds %lld bytes",
            local_name_shown(card_path), held);
    if (in_doubt > 0)
        fprintf(where, ", or %lld with the block whose answer failed", held + in_doubt);
    fputc('\n', where);
}

// With --verify, whether the local file can be read again (a regular file)
// or what was sent is kept as digests (a pipe, a FIFO, standard input), and
// how many bytes the push sent.
static int read_again_from_file;
static long long pushed;

// Sends the file block by block; a refused block ends the copy, since every
// later block would land at the wrong offset.  Each block is sent from
// buffer, which its answer then overwrites.
static RunEnd send_file(char **argv)
{
    int size = first_size;
    long long held = 0;
    memcpy(buffer, first_block, static_cast<size_t>(size));
    read_again_from_file = local_file_size(local) >= 0;
    digests_begin();
    progress_begin(local_file_size(local));
    while (size > 0) {
        const SDrequest put_data = {SD_PUT_DATA, nullptr, buffer, size};
        if (verify_asked() && !read_again_from_file && !digests_take(buffer, size)) {
            progress_break();
            puts("Error: no memory left to keep what was sent for --verify");
            tell_card_file(stdout, argv[4], held, 0);
            return END_LOCAL_FAILED;
        }
        int result;
        RunEnd end = exchange(&put_data, getResultSimple, &result);
        if (end == END_REFUSED) {
            printf("Error: writing nodefile %s\n", SDshownText(buffer));
            tell_card_file(stdout, argv[4], held, 0);
            return end;
        }
        if (end != END_ANSWERED) {
            tell_card_file(stdout, argv[4], held, exchange_sent() ? size : 0);
            return end;
        }
        held += size;
        progress_moved(size);
        size = read_block(buffer);
    }
    if (size == 0) {
        digests_end();
        progress_end();
        pushed = held;
        return END_EXACT;
    }
    tell_card_file(read_failure_told_on, argv[4], held, 0);
    return END_LOCAL_FAILED;
}

static RunEnd read_back(char **argv, const char *card_path)
{
    return push_read_back(card_path, argv[4], read_again_from_file ? local : nullptr, local_path,
                          pushed);
}

static RunEnd close_local_file(RunEnd end)
{
    if (local != nullptr)
        fclose(local);
    local = nullptr;
    return end;
}

static const Tool pushcard = {
    usage,
    "pushcard copies a local file to a path on the card.",
    4,                        // operands
    1,                        // --progress
    4,                        // the card path
    0,                        // no local file written
    SD_OPEN_WRITE,            // the open request
    getResultSimple,          // reads its answer
    report_card_file_refused, // prints a refusal
    prepare_local_file,       // prepare
    send_file,                // body
    read_back,                // verify
    close_local_file,         // release
};

int pushcard_run(int argc, char **argv) { return run_tool(&pushcard, argc, argv); }
