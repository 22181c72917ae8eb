// SPDX-License-Identifier: MIT
// pushcard --verify: the card file read back whole, once the push is exact,
// and compared with the local file read again (a regular file) or with the
// digests of the blocks as they were sent (a pipe, a FIFO, standard input).
#include "push_read_back.h"

#include <cstdio>

#include "block_digests.h"
#include "card_reads.h"
#include "local.h"
#include "platform.h"
#include "progress.h"
#include "sdproto.h"
#include "tool.h"

static const char *card_shown;
static FILE *local; // the local file read again, or null: the digests
static const char *local_path;
static long long compared; // bytes of the card file compared so far
static long long reread;   // bytes of the local file read again so far

static void tell_difference(long long at)
{
    progress_break();
    if (local != nullptr)
        printf("Error: the card file %s is not a good copy: it differs from the local file at "
               "byte %lld\n",
               card_shown, at);
    else
        printf("Error: the card file %s is not a good copy: it differs from what was sent in the "
               "block at byte %lld\n",
               card_shown, at);
}

static void tell_lengths(long long card, long long sent)
{
    progress_break();
    printf("Error: the card file %s is not a good copy: it holds %lld bytes, the local file "
           "%lld\n",
           card_shown, card, sent);
}

static int compare_with_file(const unsigned char *block, int size)
{
    static unsigned char again[SD_BLOCK_SIZE];
    size_t got = fread(again, 1, static_cast<size_t>(size), local);
    if (ferror(local)) {
        report_local_file("read", local_path);
        return 0;
    }
    reread += static_cast<long long>(got);
    for (size_t i = 0; i < got; i++) {
        if (again[i] != block[i]) {
            tell_difference(compared + static_cast<long long>(i));
            return 0;
        }
    }
    // A card holding more than the file is told once its length is known.
    compared += size;
    return 1;
}

static int compare_with_digests(const unsigned char *block, int size)
{
    long long at = digests_compare(block, size);
    compared += size;
    if (at < 0)
        return 1;
    tell_difference(at);
    return 0;
}

// The local file's length as read, not as its size says: a file of /proc
// or /sys says 0 and holds more.
static int read_to_the_end(void)
{
    static unsigned char rest[SD_BLOCK_SIZE];
    size_t got;
    while ((got = fread(rest, 1, sizeof rest, local)) > 0)
        reread += static_cast<long long>(got);
    if (!ferror(local))
        return 1;
    report_local_file("read", local_path);
    return 0;
}

// The length of what was sent, once the card file has been read to its
// end, and whether the last block agrees.
static RunEnd lengths_agree(void)
{
    long long sent = digests_bytes();
    if (local != nullptr) {
        if (!read_to_the_end())
            return END_LOCAL_FAILED;
        if (compared == reread)
            return END_EXACT;
        tell_lengths(compared, reread);
        return END_LOCAL_FAILED;
    }
    long long at = digests_compare_end();
    if (at < 0)
        return END_EXACT;
    long long shorter = compared < sent ? compared : sent;
    if (compared != sent && at >= shorter / SD_BLOCK_SIZE * SD_BLOCK_SIZE)
        tell_lengths(compared, sent);
    else
        tell_difference(at);
    return END_LOCAL_FAILED;
}

RunEnd push_read_back(const char *card_path, const char *card_typed, FILE *local_file,
                      const char *local_typed, long long pushed)
{
    card_shown = local_name_shown(card_typed);
    local = local_file;
    local_path = local_typed;
    compared = 0;
    reread = 0;
    if (local != nullptr && fseek(local, 0, SEEK_SET) != 0) {
        report_local_file("read", local_path);
        return END_LOCAL_FAILED;
    }
    digests_compare_begin();
    RunEnd end = read_card_file(
        card_path, local != nullptr ? compare_with_file : compare_with_digests, pushed);
    if (end == END_EXACT)
        end = lengths_agree();
    // A pass that ended before the card file's end: the card file is as
    // pushed, and not known to be good.
    if (end != END_EXACT && end != END_LOCAL_FAILED && !interruption_is_quiet())
        printf("the card file %s is pushed whole but could not be verified\n", card_shown);
    return end;
}
