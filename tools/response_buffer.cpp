#include "sdproto.h"

// The copy programs' one buffer: the outgoing file block, then the payload
// of the answer to it.
unsigned char buffer[SD_BUFFER_SIZE];
