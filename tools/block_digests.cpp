// SPDX-License-Identifier: MIT
#include "block_digests.h"

#include <cstdlib>
#include <cstring>

#include "sdproto.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

static XXH64_hash_t *digests; // one per whole block of the first pass, then the last
static long long count;       // digests kept
static long long room;        // digests there is room for
static long long first_bytes;
static int out_of_memory;

// The block being gathered, by either pass.
static unsigned char block[SD_BLOCK_SIZE];
static int filled;

static long long compared_bytes;
static long long compared_blocks;
static long long differs_at;

static int keep(XXH64_hash_t digest)
{
    if (count == room) {
        long long more = room > 0 ? 2 * room : 256;
        void *grown = realloc(digests, static_cast<size_t>(more) * sizeof *digests);
        if (grown == nullptr)
            return 0;
        digests = static_cast<XXH64_hash_t *>(grown);
        room = more;
    }
    digests[count++] = digest;
    return 1;
}

void digests_begin(void)
{
    count = 0;
    first_bytes = 0;
    filled = 0;
    out_of_memory = 0;
}

// bytes into the block being gathered, with done called on each block full.
static void gather(const unsigned char *bytes, int size, void (*done)(void))
{
    while (size > 0) {
        int part = SD_BLOCK_SIZE - filled < size ? SD_BLOCK_SIZE - filled : size;
        memcpy(block + filled, bytes, static_cast<size_t>(part));
        filled += part;
        bytes += part;
        size -= part;
        if (filled == SD_BLOCK_SIZE)
            done();
    }
}

static void first_block_done(void)
{
    if (!keep(XXH64(block, static_cast<size_t>(filled), 0)))
        out_of_memory = 1;
    filled = 0;
}

int digests_take(const unsigned char *bytes, int size)
{
    first_bytes += size;
    gather(bytes, size, first_block_done);
    return !out_of_memory;
}

void digests_end(void)
{
    if (filled > 0)
        first_block_done();
}

long long digests_bytes(void) { return first_bytes; }

void digests_compare_begin(void)
{
    filled = 0;
    compared_bytes = 0;
    compared_blocks = 0;
    differs_at = -1;
}

static void second_block_done(void)
{
    const long long index = compared_blocks++;
    if (differs_at < 0 &&
        (index >= count || XXH64(block, static_cast<size_t>(filled), 0) != digests[index]))
        differs_at = index * SD_BLOCK_SIZE;
    filled = 0;
}

long long digests_compare(const unsigned char *bytes, int size)
{
    compared_bytes += size;
    gather(bytes, size, second_block_done);
    return differs_at;
}

long long digests_compare_end(void)
{
    if (filled > 0)
        second_block_done();
    // A second pass that stopped short of the first's last block.
    if (differs_at < 0 && compared_blocks < count)
        differs_at = compared_blocks * SD_BLOCK_SIZE;
    return differs_at;
}

long long digests_compared_bytes(void) { return compared_bytes; }
