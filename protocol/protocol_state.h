// SPDX-License-Identifier: MIT
// The readers' side of the protocol's state.
#ifndef CARDLINE_PROTOCOL_STATE_H
#define CARDLINE_PROTOCOL_STATE_H

// Records what the answer being read turned out to be (SD_OK, SD_SILENT...).
void set_answer_status(int status);

#endif
