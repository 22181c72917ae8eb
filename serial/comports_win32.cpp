// SPDX-License-Identifier: MIT
// Win32 device namespace paths: "\\.\COMn" is the only form that opens
// ports 10 and above.
#include "backend.h"

#define COMPORT(n) "\\\\.\\COM" #n

// Laid out as a table.
// clang-format off
const char *const comports[COMPORT_COUNT] = {
    COMPORT(1),  COMPORT(2),  COMPORT(3),  COMPORT(4),  COMPORT(5),  COMPORT(6),
    COMPORT(7),  COMPORT(8),  COMPORT(9),  COMPORT(10), COMPORT(11), COMPORT(12),
    COMPORT(13), COMPORT(14), COMPORT(15), COMPORT(16), COMPORT(17), COMPORT(18),
    COMPORT(19), COMPORT(20), COMPORT(21), COMPORT(22), COMPORT(23), COMPORT(24),
    COMPORT(25), COMPORT(26), COMPORT(27), COMPORT(28), COMPORT(29), COMPORT(30),
    COMPORT(31), COMPORT(32),
};
// clang-format on

const int comport_prefix_length = 4; // backslash, backslash, full stop, backslash
