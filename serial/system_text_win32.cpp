// SPDX-License-Identifier: MIT
// FormatMessageA writes the ANSI code page, while a console shows its own
// output code page (the OEM one on most systems): without the conversion a
// Russian "Отказано в доступе" shows as "Ioeacaii a ainooia".
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "rs232.h"

enum { WIDE_MAX = 512 };

int ComportStreamIsConsole(int to_error)
{
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// ANSI to UTF-16 to the console's code page, in place; the text is left as
// it is when either step fails.  Both calls are in Windows XP's KERNEL32.
static void for_console(char *text, int size)
{
    wchar_t wide[WIDE_MAX];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, WIDE_MAX) <= 0)
        return;
    char converted[2 * WIDE_MAX];
    int length = WideCharToMultiByte(GetConsoleOutputCP(), 0, wide, -1, converted,
                                     static_cast<int>(sizeof converted), nullptr, nullptr);
    if (length <= 0 || length > size)
        return;
    memcpy(text, converted, static_cast<size_t>(length));
}

void ComportSystemText(unsigned long code, int to_error, char *text, int size)
{
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, static_cast<DWORD>(size), nullptr);
    // The system's text ends with a full stop and a line end; what follows
    // it goes on the same line.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        length--;
    if (length == 0) {
        snprintf(text, static_cast<size_t>(size), "system error %lu",
                 static_cast<unsigned long>(code));
        return;
    }
    text[length < static_cast<DWORD>(size) ? length : static_cast<DWORD>(size) - 1] = '\0';
    if (ComportStreamIsConsole(to_error))
        for_console(text, size);
}
