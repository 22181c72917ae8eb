// SPDX-License-Identifier: MIT
#include "card_reads.h"

#include <cstdio>

#include "exchange.h"
#include "progress.h"
#include "sdproto.h"
#include "tool.h"

// The blocks of one read; the progress line begun already.
static RunEnd fetch_begun(BlockTaker take)
{
    static const SDrequest get_data = {SD_GET_DATA, nullptr, nullptr, 0};
    int result;
    do {
        RunEnd end = exchange(&get_data, getResultSimple, &result);
        if (end == END_REFUSED)
            printf("Error: reading nodefile %s\n", SDshownText(buffer));
        // A refusal has been told above; it and the other failed ends go back to the caller as
        // they are.
        if (end != END_ANSWERED)
            return end;
        // A count of 0 is the end of the file and is not handed to take, so an empty file gives
        // END_EXACT without one call.
        if (result > 0 && !take(buffer, result))
            return END_LOCAL_FAILED;
        progress_moved(result);
    } while (result > 0);
    progress_end();
    return END_EXACT;
}

RunEnd fetch_blocks(BlockTaker take, long long total)
{
    progress_begin(total);
    return fetch_begun(take);
}

RunEnd read_card_file(const char *card_path, BlockTaker take, long long total)
{
    const SDrequest open = {SD_OPEN_READ, card_path, nullptr, 0};
    int result;
    RunEnd end = exchange(&open, getResultSimple, &result);
    if (end == END_REFUSED)
        report_card_file_refused(card_path);
    if (end != END_ANSWERED)
        return end;
    // Begun only once the open is answered, as fetch_begun needs it begun before its first block.
    progress_begin_verify(total);
    return fetch_begun(take);
}
