// SPDX-License-Identifier: MIT
// The new file is made with CreateFileW and put in place with MoveFileExW,
// both in XP's KERNEL32; the C runtime's _open_osfhandle and _fdopen make it
// a stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include "local.h"
#include "win32_wide.h"
#include "windows_device_names.h"

enum {
    NAME_TRIES = 100,
    NAME_MOST = 255, // one name in a path, on NTFS and FAT alike
};

// The copy under way: the file it is to replace and the new file beside
// it, both null when the target is written as it stands.
static wchar_t *target;
static wchar_t *beside;
static int target_existed;
static int only_in_place; // the last open found the target can only be written as it stands

static void forget_copy(void)
{
    free(target);
    free(beside);
    target = nullptr;
    beside = nullptr;
}

// The last name of path, after its folders and drive.
static const char *last_name(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c != '\0'; c++) {
        if (*c == '/' || *c == '\\' || *c == ':')
            name = c + 1;
    }
    return name;
}

// Written as it stands: a device (NUL, \\.\ names), a folder, a reparse
// point, and what a plain open refuses to replace (read-only, hidden and
// system files), which it goes on refusing with its own reason.  A file by
// its \\?\ name is a file like any other.
static int written_in_place(const char *path, const wchar_t *wide)
{
    if (strcmp(path, "-") == 0 || local_name_is_device(last_name(path)) ||
        wcsncmp(wide, L"\\\\.\\", 4) == 0)
        return 1;
    DWORD attributes = GetFileAttributesW(wide);
    target_existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() != ERROR_FILE_NOT_FOUND;
    const DWORD kept = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                       FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                       FILE_ATTRIBUTE_SYSTEM;
    return (attributes & kept) != 0;
}

// Appends number in decimal at text.
static wchar_t *put_number(wchar_t *text, unsigned long number)
{
    wchar_t digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        *text++ = digits[--count];
    return text;
}

// path in the \\?\ form, which no MAX_PATH limits: its full path behind
// \\?\ (a share's behind \\?\UNC\); in memory the caller frees, null
// when it cannot be had.
static wchar_t *long_form_of(const wchar_t *path)
{
    DWORD room = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (room == 0)
        return nullptr;
    wchar_t *full = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * room));
    DWORD got = full != nullptr ? GetFullPathNameW(path, room, full, nullptr) : 0;
    if (got == 0 || got >= room) {
        free(full);
        return nullptr;
    }
    const int share = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t *prefix = share ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    const size_t skip = share ? 2 : 0;
    wchar_t *form = static_cast<wchar_t *>(
        malloc(sizeof(wchar_t) * (wcslen(prefix) + static_cast<size_t>(got) - skip + 1)));
    if (form != nullptr) {
        wcscpy(form, prefix);
        wcscat(form, full + skip);
    }
    free(full);
    return form;
}

// The new file's name in the target's folder, with the target's name in
// it, so that one left by a killed run says what it was; without it where
// the name would pass the limit of one name, and in the \\?\ form where
// the path would pass MAX_PATH.  It always fits, so that a long target is
// never written in place for want of room beside it.
static wchar_t *name_beside(const wchar_t *wide, int attempt)
{
    const int long_form = wcsncmp(wide, L"\\\\?\\", 4) == 0;
    size_t folder = 0;
    for (size_t i = 0; wide[i] != 0; i++) {
        if (wide[i] == L'\\' || (!long_form && (wide[i] == L'/' || wide[i] == L':')))
            folder = i + 1;
    }
    static const wchar_t tail[] = L".cardline-";
    size_t length = wcslen(wide);
    const int named = 1 + (length - folder) + wcslen(tail) + 24 <= NAME_MOST;
    wchar_t *name = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (length + 64)));
    if (name == nullptr)
        return nullptr;
    wchar_t *at = name;
    wmemcpy(at, wide, folder);
    at += folder;
    if (named) {
        *at++ = L'.';
        wmemcpy(at, wide + folder, length - folder);
        at += length - folder;
    }
    wmemcpy(at, tail, wcslen(tail));
    at += wcslen(tail);
    at = put_number(at, GetCurrentProcessId());
    *at++ = L'-';
    at = put_number(at, static_cast<unsigned long>(attempt));
    *at = 0;
    if (long_form || wcslen(name) < MAX_PATH)
        return name;
    wchar_t *form = long_form_of(name);
    free(name);
    return form;
}

// The errors of a folder that takes no new file (read-only media, no right
// to make one): the target is then written as it stands, as it always was.
// Any other (a name too long, a folder gone) fails the open instead.
static int folder_takes_no_new_file(DWORD code)
{
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ||
           code == ERROR_NETWORK_ACCESS_DENIED;
}

// The new file, open for writing; INVALID_HANDLE_VALUE when none can be
// made, with nothing left behind.
static HANDLE make_beside(const wchar_t *wide)
{
    for (int attempt = 0; attempt < NAME_TRIES; attempt++) {
        free(beside);
        beside = name_beside(wide, attempt);
        if (beside == nullptr)
            return INVALID_HANDLE_VALUE;
        HANDLE file = CreateFileW(beside, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

int local_copy_only_in_place(void) { return only_in_place; }

// The target as it stands, where that is allowed.
static FILE *in_place(const char *path, int allowed)
{
    if (allowed)
        return open_local_file(path, "wb");
    only_in_place = 1;
    return nullptr;
}

FILE *open_local_copy(const char *path, int in_place_ok)
{
    forget_copy();
    only_in_place = 0;
    // The file standard output goes to is written through standard output:
    // this run holds it open, so nothing can take its place.
    if (strcmp(path, "-") != 0 && local_is_standard_output(path))
        return in_place("-", in_place_ok);
    wchar_t *wide = wide_of(path, CP_UTF8);
    if (wide == nullptr || written_in_place(path, wide)) {
        free(wide);
        return in_place(path, in_place_ok);
    }
    HANDLE file = make_beside(wide);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        free(wide);
        forget_copy();
        if (folder_takes_no_new_file(code))
            return in_place(path, in_place_ok);
        SetLastError(code);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        DWORD code = GetLastError();
        (void)CloseHandle(file);
        (void)DeleteFileW(beside);
        free(wide);
        forget_copy();
        SetLastError(code);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        (void)_close(fd);
        (void)DeleteFileW(beside);
        free(wide);
        forget_copy();
        return nullptr;
    }
    target = wide;
    return stream;
}

// The new file's bytes on the disk before its name takes the target's, so
// that a power loss never leaves the target short.
static int synced(FILE *file)
{
    if (fflush(file) != 0)
        return 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

// A new target: the move, written through, so that it is on the disk, as
// the new file is, once it returns.
static int moved_in_place(void)
{
    return MoveFileExW(beside, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// A target that was there is replaced with ReplaceFileW (XP's KERNEL32),
// which keeps what Windows keeps of a file beyond its bytes: its rights,
// attributes, creation time, short name, named streams and encryption; a
// move would give it the folder's inherited rights instead.  With a backup
// name the target outlasts every failure: it keeps its name when the new
// file cannot take it (ERROR_UNABLE_TO_MOVE_REPLACEMENT), and is moved back
// from the backup name when the new file took it only half way
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2).
static int replaced(void)
{
    size_t length = wcslen(beside);
    wchar_t *backup = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (length + 5)));
    if (backup == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    wcscpy(backup, beside);
    wcscat(backup, L"-old");
    int done =
        ReplaceFileW(target, beside, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    DWORD code = GetLastError();
    if (done) {
        (void)DeleteFileW(backup);
    } else if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        (void)MoveFileExW(backup, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    } else if (code == ERROR_FILE_NOT_FOUND) {
        done = moved_in_place(); // the target went meanwhile: a new one
        code = GetLastError();
    }
    free(backup);
    if (!done)
        SetLastError(code);
    return done;
}

int keep_local_copy(FILE *file)
{
    if (beside == nullptr)
        return fclose(file) == 0;
    int written = synced(file);
    DWORD code = GetLastError();
    int closed = fclose(file) == 0;
    if (!written)
        SetLastError(code);
    int kept = written && closed && (target_existed ? replaced() : moved_in_place());
    if (!kept) {
        DWORD code = GetLastError();
        (void)DeleteFileW(beside);
        SetLastError(code);
    }
    forget_copy();
    return kept;
}

void drop_local_copy(FILE *file)
{
    (void)fclose(file);
    if (beside != nullptr)
        (void)DeleteFileW(beside);
    forget_copy();
}

int local_copy_kind(void)
{
    if (beside == nullptr)
        return LOCAL_COPY_IN_PLACE;
    return target_existed ? LOCAL_COPY_REPLACES : LOCAL_COPY_NEW;
}

int local_name_is_device(const char *name) { return is_windows_device_name(name); }

// The last name after the folders, and after a drive's colon only where it
// is one ("C:nul.txt"), not the colon DOS put after a device ("NUL:").
static const char *last_typed_name(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c != '\0'; c++) {
        if (*c == '/' || *c == '\\')
            name = c + 1;
    }
    if (name == path &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':')
        name = path + 2;
    return name;
}

// A file another program opened without sharing its deletion cannot be
// replaced: a pull to it would run to its end and then fail.  The same
// open the replace needs, for DELETE with every sharing, finds it at once.
int local_target_held(const char *path)
{
    if (local_is_standard_output(path))
        return 0; // held by this run itself, and written through it
    wchar_t *wide = wide_of(path, CP_UTF8);
    if (wide == nullptr)
        return 0;
    DWORD attributes = GetFileAttributesW(wide);
    const DWORD not_replaced = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & not_replaced) != 0 ||
        local_name_is_device(last_name(path))) {
        free(wide);
        return 0;
    }
    HANDLE file = CreateFileW(wide, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD code = GetLastError();
    free(wide);
    if (file != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(file);
        return 0;
    }
    return code == ERROR_SHARING_VIOLATION;
}

int local_typed_name_is_device(const char *path)
{
    const char *name = last_typed_name(path);
    if (strncmp(path, "\\\\.\\", 4) == 0 || strncmp(path, "\\\\?\\", 4) == 0)
        return 0; // a device or a file by its full name, as typed
    return is_windows_device_name(name) && !is_bare_windows_device_name(name);
}

int local_path_inside(const char *folder, const char *name, char *inside, size_t size)
{
    size_t length = strlen(folder);
    const int long_form = strncmp(folder, "\\\\?\\", 4) == 0;
    const char last = length > 0 ? folder[length - 1] : '\0';
    // "C:" names the current folder of C:, as copy takes it; "C:\\" its root.
    const int separated =
        last == '\\' || (last == '/' && !long_form) || (last == ':' && length == 2);
    int written =
        snprintf(inside, size, "%s%s%s", folder, separated ? "" : (long_form ? "\\" : "/"), name);
    return written > 0 && static_cast<size_t>(written) < size;
}
