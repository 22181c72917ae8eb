// SPDX-License-Identifier: MIT
// FormatMessageA writes the ANSI code page, while a console shows its own
// output code page (the OEM one on most systems): without the conversion a
// Russian "Отказано в доступе" shows as "Ioeacaii a ainooia".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "rs232.h"

int ComportStreamIsConsole(int to_error)
{
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// ANSI to UTF-16 to the console's code page.  Both calls are in Windows
// XP's KERNEL32.
char *ComportConsoleText(const char *text, int to_error)
{
    if (!ComportStreamIsConsole(to_error))
        return nullptr;
    int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (count <= 0)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(count)));
    if (wide == nullptr)
        return nullptr;
    char *converted = nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, count) == count) {
        UINT console = GetConsoleOutputCP();
        int length = WideCharToMultiByte(console, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        converted = length > 0 ? static_cast<char *>(malloc(static_cast<size_t>(length))) : nullptr;
        if (converted != nullptr && WideCharToMultiByte(console, 0, wide, -1, converted, length,
                                                        nullptr, nullptr) != length) {
            free(converted);
            converted = nullptr;
        }
    }
    free(wide);
    return converted;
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
    char *console = ComportConsoleText(text, to_error);
    if (console != nullptr && strlen(console) < static_cast<size_t>(size))
        memcpy(text, console, strlen(console) + 1);
    free(console);
}
