// SPDX-License-Identifier: MIT
// Reading a card file whole: a pull's get-data requests, and the same with
// its open request for a pass of its own (a verify pass).
#ifndef CARDLINE_CARD_READS_H
#define CARDLINE_CARD_READS_H

#include "sdproto.h"

// What a pass does with each block read: 1 to go on, 0 after saying why it
// cannot (a local file that failed, a difference found).
typedef int (*BlockTaker)(const unsigned char *block, int size);

// Fetches blocks until an answer with count 0, each handed to take, with
// --progress showing total bytes (-1 when unknown).  END_EXACT at the end of
// the file; END_LOCAL_FAILED when take said no; otherwise how the reading
// ended, told (a refusal included).
RunEnd fetch_blocks(BlockTaker take, long long total);

// Opens card_path for reading (a refusal told as a refused open is) and
// fetches its blocks: a verify pass, which --progress labels so.
RunEnd read_card_file(const char *card_path, BlockTaker take, long long total);

#endif
