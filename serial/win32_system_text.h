// SPDX-License-Identifier: MIT
// The system's words for an error code on Windows, readable where they are
// printed.  FormatMessageA writes the ANSI code page, while a console shows
// its own output code page (the OEM one on most systems): without the
// conversion a Russian "Отказано в доступе" shows as "Ioeacaii a ainooia".
#ifndef CARDLINE_WIN32_SYSTEM_TEXT_H
#define CARDLINE_WIN32_SYSTEM_TEXT_H

#include <windows.h>

// The system's text for code, without its full stop and line end ("system
// error N" when it has none), converted to the console's output code page
// when std_handle (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) is a console; a
// pipe or a file gets the ANSI text as it is.  Fills text, size bytes with
// its terminator.
void win32_system_text(DWORD code, DWORD std_handle, char *text, int size);

// 1 when std_handle (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) is a console.
int win32_is_console(DWORD std_handle);

#endif
