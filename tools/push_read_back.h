// SPDX-License-Identifier: MIT
// pushcard --verify: reading back what was pushed.
#ifndef CARDLINE_PUSH_READ_BACK_H
#define CARDLINE_PUSH_READ_BACK_H

#include <cstdio>

#include "sdproto.h"

// Reads the card file card_path (typed as card_typed) back whole and
// compares it with local, read again from its start to its end, or, when
// local is null, with the digests block_digests kept of what was sent;
// pushed is how many bytes the push sent.  END_EXACT when they match;
// otherwise how it ended, told (a difference names the first byte, the
// block or the two lengths, the local file's as read).
RunEnd push_read_back(const char *card_path, const char *card_typed, FILE *local,
                      const char *local_typed, long long pushed);

#endif
