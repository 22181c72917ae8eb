// SPDX-License-Identifier: MIT
// The record's folder on Windows: cardline under the user's temporary
// folder (GetTempPath), which is the user's own.  A folder or record that
// is a reparse point (a junction, a symbolic link) is not used.  The paths
// go through the wide calls: a user's folder may hold any character, where
// the ANSI code page has few.
#include <cwchar>

#include <windows.h>

#include "port_record.h"

static HANDLE record = INVALID_HANDLE_VALUE;

static int plain_folder(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int record_file_open(const char *name)
{
    enum { ROOM = MAX_PATH + 128 };
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        return 0;
    wchar_t path[ROOM];
    if (swprintf(path, ROOM, L"%lscardline", folder) < 0)
        return 0;
    if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return 0;
    if (!plain_folder(path))
        return 0;
    // The record's name is plain ASCII ("port-COM3").
    wchar_t file[ROOM + 64];
    if (swprintf(file, ROOM + 64, L"%ls\\%hs", path, name) < 0)
        return 0;
    // The reparse point itself is opened, never what it points to.
    record = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(record, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        record_file_close();
        return 0;
    }
    return 1;
}

// Reads and writes at the start of the file, each one call: a synchronous
// handle takes the offset from the OVERLAPPED and completes before it
// returns.
int record_file_read(char *bytes, int size, int *got)
{
    OVERLAPPED at = {};
    DWORD read = 0;
    if (!ReadFile(record, bytes, static_cast<DWORD>(size), &read, &at) &&
        GetLastError() != ERROR_HANDLE_EOF)
        return 0;
    *got = static_cast<int>(read);
    return 1;
}

int record_file_write(const char *bytes, int size, int sync)
{
    OVERLAPPED at = {};
    DWORD written = 0;
    if (!WriteFile(record, bytes, static_cast<DWORD>(size), &written, &at) ||
        written != static_cast<DWORD>(size))
        return 0;
    return !sync || FlushFileBuffers(record);
}

void record_file_close(void)
{
    if (record != INVALID_HANDLE_VALUE)
        (void)CloseHandle(record);
    record = INVALID_HANDLE_VALUE;
}
