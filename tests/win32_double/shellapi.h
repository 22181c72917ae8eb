// SPDX-License-Identifier: MIT
// The one SHELL32 call the programs make, for the recording double.
#pragma once

#include "windows.h"

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR command_line, int *count);
