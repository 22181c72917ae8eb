// SPDX-License-Identifier: MIT
// The wide file calls of KERNEL32 and SHELL32, and the C runtime's handle
// calls, on the host's own file system, as the Windows documentation says
// they behave for the arguments the programs pass.  Wide text is UTF-16
// here as there: one unit to a wchar_t, a character beyond U+FFFF as a
// surrogate pair.  A file handle is its host descriptor plus kFileHandles,
// so that the C runtime's descriptor and its handle stay one file.
#include "files_double.h"
#include "io.h"
#include "kernel32_double.h"
#include "aclapi.h"
#include "shellapi.h"
#include "shlobj.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel32 {
namespace {

// Carries out Win32 file, command line, folder and token calls with the host's POSIX calls. A path
// call turns its path into a host path, hands it to record, stops with its failure value if record
// returns false, and otherwise runs the host call and maps errno to a Windows error code. The
// settings tests make and the handles, blocks and tokens still open are kept in files_state, which
// files::reset cleans up and puts back to its defaults. A file handle carries its descriptor in
// its value, so no table is needed to find it.
constexpr std::intptr_t kFileHandles = 0x100000;
// Exclusive: owns() accepts values below it.
constexpr std::intptr_t kFileHandlesEnd = 0x200000;

// What tests set and what the calls have given out. reset() assigns a fresh Files, so a new field
// needs its default here and nothing more, unless it holds something to be closed or freed first.
struct Files {
    std::wstring command_line = utf16("prog.exe");
    std::string temp_path;
    DWORD process_id = 4242;
    std::map<std::string, DWORD> extra_attributes;
    // GetSecurityInfo's descriptors are held here too, so unfreed_blocks() counts both kinds.
    std::set<void *> blocks;       // CommandLineToArgvW's, until LocalFree
    // A handle passed to _open_osfhandle leaves the map, as the C runtime's descriptor then has to
    // be closed instead.
    std::map<HANDLE, bool> opened; // CreateFileW's handles: a reparse point itself?
    bool replace_half_way = false; // the next ReplaceFileW stops half way
    std::string local_app_data;
    Sid file_owner = Sid::user;
    Sid token_owner = Sid::user;
    int open_tokens = 0;
};

// One object per SID the double knows, so that EqualSid can compare them.
char sids[3][8];
// The address is what identifies a SID; the bytes are never filled in. The enum's value picks the
// row, so it must stay within 0 to 2.
PSID sid_of(Sid sid) { return sids[static_cast<int>(sid)]; }
// Lies inside the range owns() accepts, so close() must test for it before it treats a handle as a
// descriptor. A file would need descriptor 1048575 to get the same value.
HANDLE const kToken = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(kFileHandlesEnd - 1));

Files files_state;

// Descriptor 3 becomes handle 0x100003, and fd_of() gives 3 back.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(kFileHandles + fd); }
// Does no range check. INVALID_HANDLE_VALUE gives a negative number, which the host's calls refuse
// as a bad descriptor; callers that must tell foreign handles apart ask owns() first.
int fd_of(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - kFileHandles);
}

// A path as the host takes it.  A UNC or device-namespace path (\\server,
// \\.\COM3, \\?\C:) is no file of this machine: "", which no call finds.
std::string host_path(std::string host)
{
    // The \\?\ form of a path is the path itself, taken as it stands: a
    // name left empty between two '\' is none.
    if (host.compare(0, 4, "\\\\?\\") == 0) {
        host.erase(0, 4);
        if (host.find("\\\\") != std::string::npos)
            return std::string();
    }
    for (char &c : host)
        if (c == '\\')
            c = '/';
    // Tested after the slashes are turned, so that both spellings are caught: \\server\share has
    // become //server/share by now and gives "".
    return host.compare(0, 2, "//") == 0 ? std::string() : host;
}

// The text is copied into a std::wstring on the way, so path must not be null; ReplaceFileW tests
// its optional backup name before coming here.
std::string host_path(const wchar_t *path) { return host_path(files::utf8_of(path)); }

// As documented: a path not in the \\?\ form is limited to MAX_PATH
// characters with its NUL, and a folder made by CreateDirectoryW to 12 fewer
// (room for an 8.3 name in it).
bool past_the_limit(const wchar_t *path, std::size_t limit)
{
    // The limit counts the NUL, hence >=: with MAX_PATH at 260, a path of 259 units passes and one
    // of 260 does not. The caller's own text is measured, not the host path made from it.
    return wcsncmp(path, L"\\\\?\\", 4) != 0 && wcslen(path) >= limit;
}

// Works on the text alone: "a/b" gives "a", "/x" gives "/", and a bare name gives ".", the current
// folder.
std::string parent_of(const std::string &path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// GetLastError's code for what the host's errno says of path.
DWORD error_of(int error, const std::string &path)
{
    struct stat st;
    switch (error) {
    case ENOENT:
        // The host has one code for a missing file and a missing folder on the way to it, so the
        // parent is looked up: with /tmp present, /tmp/x is ERROR_FILE_NOT_FOUND, while /none/x
        // without /none is ERROR_PATH_NOT_FOUND. An empty host path has the parent "." and so
        // counts as a missing file. The stat may change errno, which is why the code comes in as
        // an argument.
        return stat(parent_of(path).c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND
                                                       : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    }
    return ERROR_GEN_FAILURE;
}

// The caller says whether this is a link, because path_attributes may already have put the
// target's mode into st.
DWORD attributes_of(const struct stat &st, bool link, const std::string &path)
{
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (link)
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // The owner's write bit stands for the read-only attribute. Folders are left out, so a folder
    // without that bit is not reported as read-only.
    if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    // Extra attributes are found by exact text and can only add bits to those the host gives.
    auto extra = files_state.extra_attributes.find(path);
    if (extra != files_state.extra_attributes.end())
        attributes |= extra->second;
    // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is given when no other bit was set.
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD path_attributes(const std::string &path)
{
    struct stat st;
    // lstat looks at a link itself, so a link whose target is gone still has attributes.
    if (lstat(path.c_str(), &st) != 0) {
        SetLastError(error_of(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    bool link = S_ISLNK(st.st_mode);
    struct stat target;
    // A link to a folder shows as a folder and a reparse point together. If the target is a file
    // or is missing, the link's own mode stays, and neither the directory nor the archive bit is
    // set.
    if (link && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        st.st_mode = target.st_mode;
    return attributes_of(st, link, path);
}

// The documented parsing of a command line: the program's name up to a
// space or between quotes as it stands; then arguments split at spaces and
// tabs, where 2n backslashes and a quote are n backslashes and a quote that
// begins or ends a quoted part, 2n+1 backslashes and a quote n backslashes
// and a quote, and other backslashes are themselves.
std::vector<std::wstring> arguments_of(const std::wstring &line)
{
    std::vector<std::wstring> arguments;
    std::size_t at = 0;
    std::wstring program;
    // Backslashes have no special meaning in the program's name. Without a closing quote the name
    // runs to the end of the line; with one, the text right after it starts the next argument even
    // if no space stands between.
    if (at < line.size() && line[at] == L'"') {
        std::size_t end = line.find(L'"', at + 1);
        program =
            line.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1);
        at = end == std::wstring::npos ? line.size() : end + 1;
    } else {
        while (at < line.size() && line[at] != L' ' && line[at] != L'\t')
            program.push_back(line[at++]);
    }
    // Pushed even when empty, so the result has at least one element.
    arguments.push_back(program);
    for (;;) {
        while (at < line.size() && (line[at] == L' ' || line[at] == L'\t'))
            at++;
        if (at >= line.size())
            return arguments;
        std::wstring argument;
        bool quoted = false;
        // Spaces and tabs end an argument only outside quotes, and a quote left open runs to the
        // end of the line. A pair of quotes with nothing between them enters the loop and yields
        // an empty argument.
        while (at < line.size() && (quoted || (line[at] != L' ' && line[at] != L'\t'))) {
            std::size_t slashes = 0;
            while (at < line.size() && line[at] == L'\\') {
                slashes++;
                at++;
            }
            if (at < line.size() && line[at] == L'"') {
                // Three backslashes and a quote give one backslash and a literal quote (3 / 2 = 1,
                // odd); two and a quote give one backslash and switch quoting.
                argument.append(slashes / 2, L'\\');
                if (slashes % 2 == 1)
                    argument.push_back(L'"');
                else
                    quoted = !quoted;
                at++;
            } else {
                argument.append(slashes, L'\\');
                if (slashes == 0 && at < line.size())
                    argument.push_back(line[at++]);
            }
        }
        arguments.push_back(argument);
    }
}

} // namespace

void set_command_line(const std::string &utf8) { files_state.command_line = utf16(utf8); }
// GetTempPathW hands this text out unchanged, so a separator wanted at its end must be given here.
// While it is empty, that call fails.
void set_temp_path(const std::string &utf8) { files_state.temp_path = utf8; }
void set_process_id(DWORD id) { files_state.process_id = id; }
void add_file_attributes(const std::string &path, DWORD attributes)
{
    files_state.extra_attributes[path] |= attributes;
}
// Stays set through a ReplaceFileW that fails before the half-way point, and is cleared by the one
// that reaches it.
void replace_stops_half_way() { files_state.replace_half_way = true; }
void set_local_app_data(const std::string &utf8) { files_state.local_app_data = utf8; }
void set_file_owner(Sid owner) { files_state.file_owner = owner; }
void set_token_owner(Sid owner) { files_state.token_owner = owner; }
int open_tokens() { return files_state.open_tokens; }
int unfreed_blocks() { return static_cast<int>(files_state.blocks.size()); }
// Counts CreateFileW handles neither closed nor passed to _open_osfhandle; tokens have their own
// count.
int open_file_handles() { return static_cast<int>(files_state.opened.size()); }

// Drops the validity result: bad bytes show up as U+FFFD in the text.
std::wstring utf16(const std::string &utf8)
{
    std::wstring wide;
    (void)files::utf16_of(utf8, &wide);
    return wide;
}

std::string utf8(const wchar_t *utf16) { return files::utf8_of(utf16); }

namespace files {

// Uses the host's close directly, so the clean-up leaves no CloseHandle in the recording.
// Descriptors and blocks must go before the assignment, which forgets them.
void reset()
{
    for (auto &[handle, reparse] : files_state.opened)
        (void)::close(fd_of(handle));
    for (void *block : files_state.blocks)
        std::free(block);
    files_state = Files{};
}

// Tests the range only; a handle already closed still passes.
bool owns(HANDLE handle)
{
    std::intptr_t value = reinterpret_cast<std::intptr_t>(handle);
    return value >= kFileHandles && value < kFileHandlesEnd;
}

// Appends to *wide without clearing it and goes on after bad input, so the text is complete even
// when the result is false.
bool utf16_of(const std::string &utf8, std::wstring *wide)
{
    bool valid = true;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The high bits of the lead byte give the number of bytes that follow: 0xE2 >> 4 is 14, so
        // two. A continuation byte in this place, or 0xF8 and above, gives -1.
        int extra = lead < 0x80         ? 0
                    : (lead >> 5) == 6  ? 1
                    : (lead >> 4) == 14 ? 2
                    : (lead >> 3) == 30 ? 3
                                        : -1;
        unsigned long point = extra == 0   ? lead
                              : extra == 1 ? lead & 0x1F
                              : extra == 2 ? lead & 0x0F
                                           : lead & 0x07;
        // Makes sure the last byte of the sequence is inside the text before the loop reads it; a
        // sequence cut off at the end is bad.
        bool good = extra >= 0 && i + static_cast<std::size_t>(extra) < utf8.size();
        for (int k = 1; good && k <= extra; k++) {
            unsigned char next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            good = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest code point each length may encode, by number of extra bytes. C0 80 decodes
        // to 0, below 0x80, and is refused as overlong. The test of good comes first and keeps an
        // extra of -1 from being used as an index.
        static const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (good &&
            (point < least[extra] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)))
            good = false;
        if (!good) {
            valid = false;
            wide->push_back(0xFFFD);
            // Moves one byte only, so that a valid character after a broken sequence is not lost:
            // E2 82 41 gives U+FFFD twice and then A.
            i++;
            continue;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (point >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits make 0xD83D and lower ten 0xDE00.
            point -= 0x10000;
            wide->push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
            wide->push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
        } else {
            wide->push_back(static_cast<wchar_t>(point));
        }
    }
    return valid;
}

std::string utf8_of(const std::wstring &wide)
{
    std::string text;
    for (std::size_t i = 0; i < wide.size(); i++) {
        unsigned long point = static_cast<unsigned long>(wide[i]);
        // A pair is joined only if a low half follows within the text: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200, which is U+1F600.
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) +
                    (static_cast<unsigned long>(wide[i + 1]) - 0xDC00);
            i++;
        } else if (point >= 0xD800 && point < 0xE000) {
            // Half a pair by itself has no UTF-8 form, and utf16_of would refuse its bytes.
            point = 0xFFFD;
        }
        if (point < 0x80) {
            text.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (point >> 6)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            // U+20AC, for example, becomes E2 82 AC: four bits, then six and six.
            text.push_back(static_cast<char>(0xE0 | (point >> 12)));
            text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (point >> 18)));
            text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return text;
}

// Where an OVERLAPPED puts a synchronous handle's read or write; -1 for
// none (the handle's own position).
static off_t offset_of(const OVERLAPPED *overlapped)
{
    if (overlapped == nullptr)
        return -1;
    // OffsetHigh is widened before the shift, which would otherwise lose it: OffsetHigh 1 and
    // Offset 0 give 4294967296.
    return static_cast<off_t>((static_cast<unsigned long long>(overlapped->OffsetHigh) << 32) |
                              overlapped->Offset);
}

// A synchronous handle given an OVERLAPPED reads and writes at its offset;
// a read that starts at or after the end fails with ERROR_HANDLE_EOF.
BOOL read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    // Cleared before anything can fail, so that a failed call does not leave an old count.
    if (got != nullptr)
        *got = 0;
    if (!detail::record("ReadFile",
                        {reinterpret_cast<std::uintptr_t>(file), size,
                         reinterpret_cast<std::uintptr_t>(overlapped)},
                        {}))
        return FALSE;
    const off_t offset = offset_of(overlapped);
    // pread leaves the descriptor's own position alone, so reads at an offset do not disturb a
    // sequence of plain ones.
    ssize_t n =
        offset >= 0 ? pread(fd_of(file), buffer, size, offset) : ::read(fd_of(file), buffer, size);
    if (n < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Only a read at an offset fails at the end of the file; a plain one succeeds with a count of
    // 0. Asking for 0 bytes is no end of file either.
    if (n == 0 && size > 0 && overlapped != nullptr) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    if (got != nullptr)
        *got = static_cast<DWORD>(n);
    return TRUE;
}

BOOL write(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (done != nullptr)
        *done = 0;
    // The bytes are copied into the recording first, so buffer must be readable for size bytes
    // even when the call is then made to fail.
    if (!detail::record("WriteFile",
                        {reinterpret_cast<std::uintptr_t>(file), size,
                         reinterpret_cast<std::uintptr_t>(overlapped)},
                        std::string(static_cast<const char *>(buffer), size)))
        return FALSE;
    const off_t offset = offset_of(overlapped);
    ssize_t n = offset >= 0 ? pwrite(fd_of(file), buffer, size, offset)
                            : ::write(fd_of(file), buffer, size);
    if (n < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // The host may write less than asked. That is still a success here, and the caller sees it by
    // comparing the count with size.
    if (done != nullptr)
        *done = static_cast<DWORD>(n);
    return TRUE;
}

BOOL close(HANDLE file)
{
    // A close made to fail leaves the handle open and counted.
    if (!detail::record("CloseHandle", {reinterpret_cast<std::uintptr_t>(file)}, {}))
        return FALSE;
    if (file == kToken) {
        files_state.open_tokens--;
        return TRUE;
    }
    // Erasing a handle that is not in the map does nothing, which suits one that came from
    // _get_osfhandle.
    files_state.opened.erase(file);
    return ::close(fd_of(file)) == 0 ? TRUE : FALSE;
}

} // namespace files
} // namespace kernel32

using kernel32::files_state;
using kernel32::detail::record;

LPWSTR WINAPI GetCommandLineW(void)
{
    (void)record("GetCommandLineW", {}, {});
    // Points into files_state, so the text must not be used after set_command_line or files::reset
    // replaces it.
    return files_state.command_line.data();
}

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR command_line, int *count)
{
    if (!record("CommandLineToArgvW", {}, kernel32::utf8(command_line)))
        return nullptr;
    std::vector<std::wstring> arguments = kernel32::arguments_of(command_line);
    // One block, as Windows gives it: the pointers, then the texts.
    std::size_t pointers = sizeof(LPWSTR) * (arguments.size() + 1);
    // For the line "prog.exe a" this is three pointers, the last one null, and then 9 + 2 units of
    // text with their NULs. The pointers come first, which leaves the text aligned for wchar_t.
    std::size_t size = pointers;
    for (const std::wstring &argument : arguments)
        size += sizeof(wchar_t) * (argument.size() + 1);
    char *block = static_cast<char *>(std::malloc(size));
    LPWSTR *argv = reinterpret_cast<LPWSTR *>(block);
    wchar_t *text = reinterpret_cast<wchar_t *>(block + pointers);
    for (std::size_t i = 0; i < arguments.size(); i++) {
        argv[i] = text;
        std::copy(arguments[i].begin(), arguments[i].end(), text);
        text += arguments[i].size();
        *text++ = 0;
    }
    argv[arguments.size()] = nullptr;
    // Recorded so that one LocalFree of the result frees pointers and texts together, and reset()
    // can free it if the program did not.
    files_state.blocks.insert(block);
    *count = static_cast<int>(arguments.size());
    return argv;
}

HLOCAL WINAPI LocalFree(HLOCAL memory)
{
    (void)record("LocalFree", {}, {});
    // A pointer not in the set, or already freed, is returned unchanged, which is LocalFree's sign
    // of failure, and is never given to free. Null comes back as null and so reads as success.
    if (files_state.blocks.erase(memory) == 0)
        return memory;
    std::free(memory);
    return nullptr;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    std::string host = kernel32::host_path(path);
    if (!record("GetFileAttributesW", {}, host))
        return INVALID_FILE_ATTRIBUTES;
    return kernel32::path_attributes(host);
}

DWORD WINAPI GetFileAttributesA(LPCSTR path)
{
    std::string host = kernel32::host_path(std::string(path));
    if (!record("GetFileAttributesA", {}, host))
        return INVALID_FILE_ATTRIBUTES;
    return kernel32::path_attributes(host);
}

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templ)
{
    std::string host = kernel32::host_path(name);
    if (!record("CreateFileW",
                {access, share, reinterpret_cast<std::uintptr_t>(security), disposition, flags,
                 reinterpret_cast<std::uintptr_t>(templ)},
                host))
        return INVALID_HANDLE_VALUE;
    if (kernel32::past_the_limit(name, MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // Must be asked before open, which may create the file. lstat makes a link without a target
    // count as existing.
    bool existed = lstat(host.c_str(), &st) == 0;
    bool reparse = existed && S_ISLNK(st.st_mode) && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    // Access without GENERIC_WRITE, even 0, opens for reading.
    int mode = (access & GENERIC_WRITE) != 0 ? ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY)
                                             : O_RDONLY;
    switch (disposition) {
    // O_EXCL makes the host refuse an existing file with EEXIST, which error_of turns into
    // ERROR_FILE_EXISTS.
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    }
    // O_PATH with O_NOFOLLOW opens the link itself. Such a descriptor serves fstat but not reads
    // or writes, and the access and disposition play no part in it.
    int fd = reparse ? open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                     : open(host.c_str(), mode | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastError(kernel32::error_of(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = kernel32::handle_of(fd);
    files_state.opened[handle] = reparse;
    // Set on success as well: a caller learns from it whether an existing file was opened or
    // emptied, and must read it before another call changes it.
    SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : NO_ERROR);
    return handle;
}

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    std::string host = kernel32::host_path(path);
    if (!record("DeleteFileW", {}, host))
        return FALSE;
    // Windows leaves the last error after a success open; the double
    // clears it, so that a caller that needs an earlier code keeps it.
    if (unlink(host.c_str()) == 0) {
        SetLastError(NO_ERROR);
        return TRUE;
    }
    // unlink refuses a folder with EISDIR or EPERM, and both become ERROR_ACCESS_DENIED.
    SetLastError(kernel32::error_of(errno, host));
    return FALSE;
}

BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    std::string source = kernel32::host_path(from);
    std::string target = kernel32::host_path(to);
    if (!record("MoveFileExW", {flags}, source + " -> " + target))
        return FALSE;
    struct stat st;
    // rename replaces an existing target without asking, so the test for the flag has to come
    // before it.
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && lstat(target.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (rename(source.c_str(), target.c_str()) == 0)
        return TRUE;
    // The target's folder decides between the two not-found codes: a missing source with a good
    // target folder gives ERROR_FILE_NOT_FOUND, a missing target folder ERROR_PATH_NOT_FOUND.
    SetLastError(kernel32::error_of(errno, target));
    return FALSE;
}

// As documented: the length without the NUL when the folder fits in size,
// else the size it needs with the NUL, writing nothing.
// What the documentation says ReplaceFileW does: the replacement takes the
// replaced file's name and what Windows keeps of it beyond its bytes (here
// its mode and owner), the replaced file going to the backup name.  Once
// told, it stops half way, as ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves it:
// the replaced file under the backup name, the replacement under its own.
BOOL WINAPI ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID,
                         LPVOID)
{
    std::string target = kernel32::host_path(replaced);
    std::string source = kernel32::host_path(replacement);
    // An empty name means no backup is kept, and the last rename then simply overwrites the
    // target.
    std::string kept = backup != nullptr ? kernel32::host_path(backup) : std::string();
    if (!record("ReplaceFileW", {flags}, target + " <- " + source + " backup " + kept))
        return FALSE;
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Done while both files still have their names, so a failure here needs nothing moved back.
    // The mask keeps the permission bits and drops the file type.
    if (chmod(source.c_str(), st.st_mode & 07777) != 0 ||
        chown(source.c_str(), st.st_uid, st.st_gid) != 0) {
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    }
    if (!kept.empty() && rename(target.c_str(), kept.c_str()) != 0) {
        SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
        return FALSE;
    }
    // Comes after the move to the backup name, so that with a backup given the target's name is
    // vacant when the call fails. The flag is cleared first and the next call runs through.
    if (files_state.replace_half_way) {
        files_state.replace_half_way = false;
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    }
    // Nothing is rolled back on failure; the old file stays under the backup name for the caller
    // to restore.
    if (rename(source.c_str(), target.c_str()) != 0) {
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    }
    return TRUE;
}

// As documented: the path, without a '\\' at its end, in MAX_PATH units.
HRESULT WINAPI SHGetFolderPathW(HWND, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    if (!record("SHGetFolderPathW",
                {static_cast<unsigned long long>(folder), reinterpret_cast<std::uintptr_t>(token),
                 flags},
                {}))
        return E_FAIL;
    std::wstring wide = kernel32::utf16(files_state.local_app_data);
    // Serves this one folder, and only once a test has set it. 259 units are the most that fit in
    // MAX_PATH with the NUL.
    if (folder != CSIDL_LOCAL_APPDATA || wide.empty() || wide.size() >= MAX_PATH)
        return E_FAIL;
    std::copy(wide.begin(), wide.end(), path);
    path[wide.size()] = 0;
    return S_OK;
}

HANDLE WINAPI GetCurrentProcess(void)
{
    // The pseudo handle Windows gives for the current process; it needs no CloseHandle.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, HANDLE *token)
{
    if (!record("OpenProcessToken", {reinterpret_cast<std::uintptr_t>(process), access}, {}))
        return FALSE;
    // Each open yields the same handle value, so a count rather than a set of handles shows
    // whether every one was closed.
    files_state.open_tokens++;
    *token = kernel32::kToken;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS which, LPVOID info,
                                DWORD size, LPDWORD needed)
{
    if (!record("GetTokenInformation", {static_cast<unsigned long long>(which), size}, {}))
        return FALSE;
    *needed = which == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_OWNER);
    // A first call with size 0 fails here with *needed already set, and the caller repeats it with
    // a buffer of that size.
    if (token != kernel32::kToken || size < *needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The user is fixed while the owner follows set_token_owner, so a test can make the two
    // differ. A class other than TokenUser is answered as the owner.
    if (which == TokenUser)
        static_cast<TOKEN_USER *>(info)->User = {kernel32::sid_of(kernel32::Sid::user), 0};
    else
        static_cast<TOKEN_OWNER *>(info)->Owner = kernel32::sid_of(files_state.token_owner);
    return TRUE;
}

BOOL WINAPI EqualSid(PSID first, PSID second) { return first == second ? TRUE : FALSE; }

// The descriptor is a block of its own, until LocalFree; the owner points
// into it, as Windows' does.
DWORD WINAPI GetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION which,
                             PSID *owner, PSID *, PACL *, PACL *, PSECURITY_DESCRIPTOR *descriptor)
{
    if (!record("GetSecurityInfo",
                {reinterpret_cast<std::uintptr_t>(object), static_cast<unsigned long long>(type),
                 which},
                {}))
        return ERROR_ACCESS_DENIED;
    // The code is the return value here; the last error is not set.
    if (!kernel32::files::owns(object) || type != SE_FILE_OBJECT)
        return ERROR_INVALID_PARAMETER;
    // The contents are never filled in. The block exists to be freed, so that a missing LocalFree
    // shows in unfreed_blocks().
    void *block = std::malloc(16);
    files_state.blocks.insert(block);
    *descriptor = block;
    *owner = kernel32::sid_of(files_state.file_owner);
    return ERROR_SUCCESS;
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer)
{
    if (!record("GetTempPathW", {size}, {}))
        return 0;
    if (files_state.temp_path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::wstring folder = kernel32::utf16(files_state.temp_path);
    // Too small a buffer returns the size with the NUL, success the length without it: a folder of
    // 5 units returns 6 for size 5 and 5 for size 6. The caller therefore knows success by a
    // result below size.
    if (folder.size() + 1 > size)
        return static_cast<DWORD>(folder.size() + 1);
    std::copy(folder.begin(), folder.end(), buffer);
    buffer[folder.size()] = 0;
    return static_cast<DWORD>(folder.size());
}

// This machine's paths are full already; a relative one is the current
// folder's.
DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *name)
{
    if (!record("GetFullPathNameW", {size}, kernel32::utf8(path)))
        return 0;
    std::wstring full = path;
    if (full.empty() || (full[0] != L'/' && full[0] != L'\\')) {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        // In the folder /work, a.txt becomes /work/a.txt.
        full = kernel32::utf16(std::string(here) + "/") + full;
    }
    if (full.size() + 1 > size)
        return static_cast<DWORD>(full.size() + 1);
    std::copy(full.begin(), full.end(), buffer);
    buffer[full.size()] = 0;
    // The last part of the path is not looked up, so a caller gets null for it.
    if (name != nullptr)
        *name = nullptr;
    return static_cast<DWORD>(full.size());
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    std::string host = kernel32::host_path(path);
    if (!record("CreateDirectoryW", {}, host))
        return FALSE;
    if (kernel32::past_the_limit(path, MAX_PATH - 12)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    if (mkdir(host.c_str(), 0777) == 0)
        return TRUE;
    // error_of would give ERROR_FILE_EXISTS, the code for CREATE_NEW; for a folder that is already
    // there Windows reports ERROR_ALREADY_EXISTS.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : kernel32::error_of(errno, host));
    return FALSE;
}

DWORD WINAPI GetCurrentProcessId(void) { return files_state.process_id; }

DWORD WINAPI GetFileType(HANDLE file)
{
    if (!record("GetFileType", {reinterpret_cast<std::uintptr_t>(file)}, {}))
        return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (!kernel32::files::owns(file) || fstat(kernel32::fd_of(file), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN can also be the answer of a successful call, and the cleared last error is
    // what tells the two apart.
    SetLastError(NO_ERROR);
    if (S_ISREG(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// As documented: a size whose low part is INVALID_FILE_SIZE is told from a
// failure by GetLastError, NO_ERROR after a success.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high)
{
    if (!record("GetFileSize", {reinterpret_cast<std::uintptr_t>(file)}, {}))
        return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(kernel32::fd_of(file), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_SIZE;
    }
    unsigned long long size = static_cast<unsigned long long>(st.st_size);
    // A file of 5368709120 bytes gives 1 here and returns 1073741824.
    if (high != nullptr)
        *high = static_cast<DWORD>(size >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (!record("GetFileInformationByHandle", {reinterpret_cast<std::uintptr_t>(file)}, {}))
        return FALSE;
    struct stat st;
    if (fstat(kernel32::fd_of(file), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *info = BY_HANDLE_FILE_INFORMATION{};
    // A handle missing from the map, such as one from _get_osfhandle, counts as no reparse point.
    auto opened = files_state.opened.find(file);
    bool reparse = opened != files_state.opened.end() && opened->second;
    // The path is not known from a handle, so bits given to add_file_attributes for a real path do
    // not show here.
    info->dwFileAttributes = kernel32::attributes_of(st, reparse, "");
    unsigned long long size = static_cast<unsigned long long>(st.st_size);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    // The serial number and the two index halves come from the host's device and inode, so two
    // hard links to one file compare equal.
    info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    info->nFileIndexHigh = static_cast<DWORD>(static_cast<unsigned long long>(st.st_ino) >> 32);
    info->nFileIndexLow = static_cast<DWORD>(st.st_ino & 0xFFFFFFFFu);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    if (!record("FlushFileBuffers", {reinterpret_cast<std::uintptr_t>(file)}, {}))
        return FALSE;
    if (fsync(kernel32::fd_of(file)) == 0)
        return TRUE;
    // Whatever the host's reason, the caller sees ERROR_ACCESS_DENIED.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

std::intptr_t _get_osfhandle(int fd)
{
    (void)record("_get_osfhandle", {static_cast<unsigned long long>(fd)}, {});
    // F_GETFD changes nothing and fails for a descriptor that is not open. The handle is not
    // entered in opened, since the descriptor still owns the file.
    if (fd < 0 || fcntl(fd, F_GETFD) < 0)
        return -1;
    return reinterpret_cast<std::intptr_t>(kernel32::handle_of(fd));
}

// The descriptor takes the handle: closing it closes the handle.
int _open_osfhandle(std::intptr_t handle, int flags)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    // On failure the handle stays in the map, and the caller still has to close it.
    if (!record("_open_osfhandle", {static_cast<unsigned long long>(flags)}, {}) ||
        !kernel32::files::owns(file))
        return -1;
    files_state.opened.erase(file);
    return kernel32::fd_of(file);
}

FILE *_fdopen(int fd, const char *mode)
{
    if (!record("_fdopen", {static_cast<unsigned long long>(fd)}, mode))
        return nullptr;
    // On success the stream owns the descriptor and fclose closes it; after a null result the
    // caller still has to.
    return fdopen(fd, mode);
}

int _close(int fd)
{
    (void)record("_close", {static_cast<unsigned long long>(fd)}, {});
    // Runs whatever record answered. The map needs no change, as _open_osfhandle has already taken
    // the handle out.
    return ::close(fd);
}

FILE *_wfopen(const wchar_t *path, const wchar_t *mode)
{
    std::string host = kernel32::host_path(path);
    if (!record("_wfopen", {}, host + " " + kernel32::files::utf8_of(mode)))
        return nullptr;
    // The stream belongs to the C runtime alone and does not count in open_file_handles().
    return fopen(host.c_str(), kernel32::files::utf8_of(mode).c_str());
}
