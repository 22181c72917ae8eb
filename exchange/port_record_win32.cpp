// SPDX-License-Identifier: MIT
// The record's folder on Windows: cardline in the user's local application
// data folder (SHGetFolderPathW with CSIDL_LOCAL_APPDATA, in XP's SHELL32),
// which is the user's own, for a login and a service alike.  Not %TEMP%:
// for SYSTEM that is C:\Windows\Temp, where any user can make folders.
// The folder is held open from its checks to the record's close, without
// leave to delete or rename it, so no junction can take its place in
// between.  A folder or record that is a reparse point (a junction, a
// symbolic link), or a folder that is not the user's, is not used: the run
// goes on as after an unknown run.  The paths go through the wide calls: a
// user's folder may hold any character, where the ANSI code page has few.
#include <cwchar>

// clang-format off: the security and shell headers need windows.h first
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
// clang-format on

#include "port_record.h"

enum { ROOM = MAX_PATH + 128 };

static HANDLE folder = INVALID_HANDLE_VALUE;
static HANDLE record = INVALID_HANDLE_VALUE;

// Whether the process's token names sid as its user or as the owner it
// gives what it makes (an administrator's is the Administrators group).
static int token_names(HANDLE token, TOKEN_INFORMATION_CLASS which, PSID sid)
{
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        unsigned char room[256]; // a SID is at most 68 bytes
    } info;
    DWORD size = 0;
    if (!GetTokenInformation(token, which, &info, sizeof info, &size))
        return 0;
    PSID named = which == TokenUser ? info.user.User.Sid : info.owner.Owner;
    return named != nullptr && EqualSid(named, sid);
}

// A folder another user owns may be theirs to swap or to read: only the
// user's own is used.
static int owned_by_this_user(HANDLE held)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(held, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return 0;
    int ours = 0;
    HANDLE token = nullptr;
    if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        ours = token_names(token, TokenUser, owner) || token_names(token, TokenOwner, owner);
        (void)CloseHandle(token);
    }
    (void)LocalFree(descriptor);
    return ours;
}

// The folder, made when it is not there, and held: a plain folder of the
// user's, or nothing.
static int hold_folder(wchar_t *path)
{
    wchar_t base[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base) != S_OK)
        return 0;
    // The folder may be as long as MAX_PATH itself, past what CreateDirectoryW
    // and CreateFileW take of a plain path: the \\?\ form has no such limit
    // (a share's is \\?\UNC\server\share), and takes the path as it stands,
    // so a root's '\' at the end is not doubled.
    size_t length = wcslen(base);
    if (length > 0 && base[length - 1] == L'\\')
        base[length - 1] = 0;
    const int share = base[0] == L'\\' && base[1] == L'\\';
    if (swprintf(path, ROOM, share ? L"\\\\?\\UNC\\%ls\\cardline" : L"\\\\?\\%ls\\cardline",
                 share ? base + 2 : base) < 0)
        return 0;
    if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return 0;
    // The reparse point itself is opened, never what it points to.
    folder = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !owned_by_this_user(folder)) {
        record_file_close();
        return 0;
    }
    return 1;
}

int record_file_open(const char *name)
{
    wchar_t path[ROOM];
    if (!hold_folder(path))
        return 0;
    // The record's name is plain ASCII ("port-COM3").
    wchar_t file[ROOM + 64];
    if (swprintf(file, ROOM + 64, L"%ls\\%hs", path, name) < 0) {
        record_file_close();
        return 0;
    }
    record = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE) {
        record_file_close();
        return 0;
    }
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
    if (folder != INVALID_HANDLE_VALUE)
        (void)CloseHandle(folder);
    folder = INVALID_HANDLE_VALUE;
}
