// SPDX-License-Identifier: MIT
// The two letters every answer begins with: the header reader looks for
// them, and so does every watch of the line that must tell an answer from
// other bytes.
#include "sdproto.h"

int SDstatusLetters(int previous, int byte)
{
    return (previous == 'O' && byte == 'K') || (previous == 'E' && byte == 'R');
}
