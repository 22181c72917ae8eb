// SPDX-License-Identifier: MIT
// A copy's bytes as one digest (XXH64) per block of 512, so that a second
// pass over the same bytes (a read back of a push from a pipe, the second
// read of a pull) is compared block by block without keeping the first.
// However the bytes come in (blocks of any size), the blocks digested are
// 512 bytes each from the start, the last one shorter.
#ifndef CARDLINE_BLOCK_DIGESTS_H
#define CARDLINE_BLOCK_DIGESTS_H

// The first pass: forgets what it had, takes bytes, and closes the last
// block.  digests_take returns 0 when memory ran out (the pass cannot be
// compared), 1 otherwise.
void digests_begin(void);
int digests_take(const unsigned char *bytes, int size);
void digests_end(void);
long long digests_bytes(void); // bytes taken by the first pass

// The second pass, compared as it comes: -1 while it agrees, else the
// offset of the first block that differs (a block past the first pass's
// end differs); digests_compare_end compares the last block, shorter or
// missing, and then says whether the two lengths agree.
void digests_compare_begin(void);
long long digests_compare(const unsigned char *bytes, int size);
long long digests_compare_end(void);
long long digests_compared_bytes(void); // bytes the second pass gave

#endif
