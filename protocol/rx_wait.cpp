// SPDX-License-Identifier: MIT
#include "protocol_state.h"
#include "rs232.h"
#include "sdproto.h"

// Each empty ReceiveByte has already waited one read timeout, so this loop
// sleeps in the port; a failed port ends it at once instead of spinning,
// and an interruption within one read timeout.
// Silence is the port's to measure: it starts only once the request has
// left the line, which at slow rates is many seconds after it was written.
int rx_wait(int index)
{
    for (;;) {
        // Checked before every byte: on a busy line bytes never stop coming.
        if (ComportInterrupted()) {
            set_answer_status(SD_INTERRUPTED);
            return -1;
        }
        int byte = ReceiveByte(index);
        if (byte >= 0) {
            note_answer_byte();
            return byte;
        }
        if (ComportFailed(index)) {
            set_answer_status(SD_LINE_DOWN);
            return -1;
        }
        if (ComportSilentMs(index) >= answer_timeout) {
            set_answer_status(SD_SILENT);
            return -1;
        }
    }
}
