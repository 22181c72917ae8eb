// SPDX-License-Identifier: MIT
// Names as the user typed them.  The C runtime's argv carries the ANSI
// code page, which maps what it cannot carry to a look-alike (Ω becomes O):
// a file would be written under another name.  The command line is read
// as wide text and kept as UTF-8; local files are opened with the wide
// functions, and a card path is converted to the ANSI code page, the one
// the card's names have always been sent in, or refused.  Everything here
// is in Windows XP's KERNEL32, SHELL32 and msvcrt.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>

// clang-format off: shellapi.h needs windows.h first
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "local.h"
#include "rs232.h"
#include "win32_wide.h"

wchar_t *wide_of(const char *text, UINT code_page)
{
    // The system's code page may be UTF-8 (65001), which takes no flags but
    // its own: the flags are chosen for the code page it is.
    if (code_page == CP_ACP)
        code_page = GetACP();
    DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int count = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
    if (count <= 0)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(count)));
    if (wide != nullptr && MultiByteToWideChar(code_page, flags, text, -1, wide, count) != count) {
        free(wide);
        wide = nullptr;
    }
    return wide;
}

// wide in code_page, a character it lacks as '?' (never a look-alike), in
// memory the caller frees; *lacking says whether there was one.  Null when
// memory ran out.
static char *text_of(const wchar_t *wide, UINT code_page, BOOL *lacking)
{
    if (code_page == CP_ACP)
        code_page = GetACP();
    // UTF-8 carries everything and takes neither flags nor a default.
    const int utf8 = code_page == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used = FALSE;
    BOOL *used_at = utf8 ? nullptr : &used;
    const char *unknown = utf8 ? nullptr : "?";
    int count = WideCharToMultiByte(code_page, flags, wide, -1, nullptr, 0, unknown, used_at);
    if (count <= 0)
        return nullptr;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(count)));
    if (text != nullptr &&
        WideCharToMultiByte(code_page, flags, wide, -1, text, count, unknown, used_at) != count) {
        free(text);
        text = nullptr;
    }
    if (lacking != nullptr)
        *lacking = used;
    return text;
}

void command_line_as_typed(int *argc, char ***argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return; // the C runtime's argv, as before
    // Kept for the whole run, as the C runtime keeps its own.
    char **typed = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    int converted = typed != nullptr;
    for (int i = 0; converted && i < count; i++) {
        typed[i] = text_of(wide[i], CP_UTF8, nullptr);
        converted = typed[i] != nullptr;
    }
    (void)LocalFree(wide);
    if (!converted) {
        for (int i = 0; typed != nullptr && i < count; i++)
            free(typed[i]);
        free(typed);
        return;
    }
    *argc = count;
    *argv = typed;
}

// The code point at wide (a surrogate pair taken whole), and its length.
static unsigned long code_point_at(const wchar_t *wide, int *length)
{
    unsigned long first = wide[0];
    *length = 1;
    if (first >= 0xD800 && first < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
        *length = 2;
        return 0x10000 + ((first - 0xD800) << 10) + (static_cast<unsigned long>(wide[1]) - 0xDC00);
    }
    return first;
}

// The first character of wide that the ANSI code page lacks.
static unsigned long first_lacking(const wchar_t *wide)
{
    for (int at = 0; wide[at] != 0;) {
        int length;
        unsigned long point = code_point_at(wide + at, &length);
        wchar_t one[3] = {wide[at], length == 2 ? wide[at + 1] : L'\0', L'\0'};
        BOOL lacking = FALSE;
        char *text = text_of(one, CP_ACP, &lacking);
        free(text);
        if (lacking)
            return point;
        at += length;
    }
    return 0;
}

const char *card_path_as_sent(const char *typed)
{
    wchar_t *wide = wide_of(typed, CP_UTF8);
    if (wide == nullptr)
        return typed; // not from the wide command line: sent as it came
    // A card path written the Windows way (\logs\day1.txt) is the card's
    // /logs/day1.txt: a FAT card holds no name with a backslash in it.
    for (wchar_t *c = wide; *c != 0; c++) {
        if (*c == L'\\')
            *c = L'/';
    }
    BOOL lacking = FALSE;
    char *sent = text_of(wide, CP_ACP, &lacking);
    if (lacking) {
        printf("Error: sdpathfilename has U+%04lX, which the card's code page (%u) cannot carry\n",
               first_lacking(wide), GetACP());
        free(sent);
        sent = nullptr;
    } else if (sent == nullptr) {
        puts("Error: sdpathfilename cannot be converted for the card");
    }
    free(wide);
    return sent; // kept for the whole run
}

// Standard output as it was, while the messages go to standard error.
static int output_as_it_was = -1;

// stdout is no variable in msvcrt: descriptor 1 itself is pointed at
// standard error (_dup2 moves the standard handle with it), the one it
// had kept for a copy to "-".
void messages_to_standard_error(int on)
{
    fflush(stdout);
    if (on && output_as_it_was < 0) {
        output_as_it_was = _dup(1);
        if (output_as_it_was >= 0 && _dup2(2, 1) != 0) {
            (void)_close(output_as_it_was);
            output_as_it_was = -1;
        }
    } else if (!on && output_as_it_was >= 0) {
        (void)_dup2(output_as_it_was, 1);
        (void)_close(output_as_it_was);
        output_as_it_was = -1;
    }
}

// "-": a descriptor of its own on the standard stream, in binary mode, so
// that no CR is added to a line feed and no Ctrl-Z ends what is read.
static FILE *standard_stream(const char *mode)
{
    int output = output_as_it_was >= 0 ? output_as_it_was : 1;
    int fd = _dup(mode[0] == 'r' ? 0 : output);
    if (fd < 0)
        return nullptr;
    (void)_setmode(fd, _O_BINARY);
    FILE *file = _fdopen(fd, mode);
    if (file == nullptr)
        (void)_close(fd);
    return file;
}

FILE *open_local_file(const char *path, const char *mode)
{
    if (strcmp(path, "-") == 0)
        return standard_stream(mode);
    wchar_t *wide = wide_of(path, CP_UTF8);
    wchar_t *wide_mode = wide_of(mode, CP_UTF8);
    FILE *file = nullptr;
    if (wide != nullptr && wide_mode != nullptr)
        file = _wfopen(wide, wide_mode);
    else
        file = fopen(path, mode);
    free(wide);
    free(wide_mode);
    return file;
}

int local_is_folder(const char *path)
{
    wchar_t *wide = wide_of(path, CP_UTF8);
    DWORD attributes = wide != nullptr ? GetFileAttributesW(wide) : GetFileAttributesA(path);
    free(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The volume and index of the disk file behind handle; 0 for anything else
// (a console, a pipe).
static int disk_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info)
{
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, info);
}

// "-", or the file standard output goes to (pullcard ... x.bin > x.bin),
// as it was before the messages were sent elsewhere.
int local_is_standard_output(const char *path)
{
    if (strcmp(path, "-") == 0)
        return 1;
    BY_HANDLE_FILE_INFORMATION output;
    const int fd = output_as_it_was >= 0 ? output_as_it_was : 1;
    if (!disk_file(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &output))
        return 0;
    wchar_t *wide = wide_of(path, CP_UTF8);
    if (wide == nullptr)
        return 0;
    HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    free(wide);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION target;
    const int same = disk_file(file, &target) &&
                     target.dwVolumeSerialNumber == output.dwVolumeSerialNumber &&
                     target.nFileIndexHigh == output.nFileIndexHigh &&
                     target.nFileIndexLow == output.nFileIndexLow;
    (void)CloseHandle(file);
    return same;
}

// The folder part ends at the last '/', '\\' or a drive's ':'.
int local_folder_missing(const char *path)
{
    char folder[4096];
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof folder)
        return 0;
    memcpy(folder, path, length + 1);
    if (folder[length - 1] != '/' && folder[length - 1] != '\\') {
        char *cut = nullptr;
        for (char *c = folder; *c != '\0'; c++)
            if (*c == '/' || *c == '\\' || *c == ':')
                cut = c;
        if (cut == nullptr)
            return 0; // the current folder
        cut[1] = '\0';
    }
    wchar_t *wide = wide_of(folder, CP_UTF8);
    DWORD attributes = wide != nullptr ? GetFileAttributesW(wide) : GetFileAttributesA(folder);
    DWORD code = GetLastError();
    free(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

const char *local_name_shown(const char *path)
{
    static char shown[1024];
    wchar_t *wide = wide_of(path, CP_UTF8);
    UINT code_page = ComportStreamIsConsole(1) ? GetConsoleOutputCP() : CP_ACP;
    char *text = wide != nullptr ? text_of(wide, code_page, nullptr) : nullptr;
    snprintf(shown, sizeof shown, "%s", text != nullptr ? text : path);
    free(text);
    free(wide);
    return shown;
}

long long local_file_size(FILE *file)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD high = 0;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return -1;
    DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return -1;
    return (static_cast<long long>(high) << 32) | low;
}
