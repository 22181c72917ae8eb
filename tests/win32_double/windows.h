// SPDX-License-Identifier: MIT
// The part of <windows.h> the Win32 serial backend and the programs' Windows
// sources use, for building them on a Linux host against the recording
// double in kernel32_double.cpp and wide_files_double.cpp.
// Types, members and constants are those of the Windows SDK's documentation.
#pragma once

#include <cstdint>

// Gives sources written for Windows the types, constants and prototypes they need to compile
// unchanged; the calls' bodies are linked in from the double. Data passes through handles,
// caller-owned structs and out-pointers, and a failed call leaves its reason for GetLastError.
// Serial transfers tie several of these together: a file opened with FILE_FLAG_OVERLAPPED takes an
// OVERLAPPED per transfer, a start may report ERROR_IO_PENDING, and the wait functions and
// GetOverlappedResult then find its end. The integer types from BYTE to ULONGLONG have fixed
// widths, so masks and wrap-around act as on Windows.
typedef int BOOL;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::uint64_t ULONGLONG;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef DWORD *LPDWORD;
typedef long LONG;
// wchar_t is normally four bytes on a Linux host and two on Windows, so buffer sizes must be
// counted in characters, not in an assumed number of bytes.
typedef wchar_t *LPWSTR;
typedef const wchar_t *LPCWSTR;
typedef void *HLOCAL;
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;
// Volume serial number and both index halves together identify a file, whatever path led to it.
// Sizes are split too: high 1 and low 0 is 4294967296 bytes.
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
// With QuadPart as its one member, code that reads the value in halves does not compile here.
typedef union _LARGE_INTEGER {
    long long QuadPart;
} LARGE_INTEGER;
// The struct stays incomplete, so sources can pass a null pointer but cannot fill one in.
typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;
// Must stay in place, with the transfer's buffer, until the transfer has ended, cancelled or not,
// since the system writes to both meanwhile.
typedef struct _OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAXDWORD 0xffffffffu
// All bits set, not null. CreateFileA and CreateFileW fail with this value but CreateEventA fails
// with null, so each needs its own test.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
// These four are alternatives, not bits to combine. CREATE_NEW fails with ERROR_FILE_EXISTS on a
// name already taken, which lets a caller try another name without touching the file there.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
// A macro replaces the word wherever it follows, so no enumerator or variable in a source
// including this header can be called DELETE.
#define DELETE 0x00010000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define READ_CONTROL 0x00020000u
#define FILE_READ_ATTRIBUTES 0x00000080u
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
// Compare with this before testing a bit: 0xffffffff & FILE_ATTRIBUTE_DIRECTORY is 0x10, so a
// failed lookup would pass for a folder.
#define INVALID_FILE_ATTRIBUTES 0xffffffffu
// Also the low half of a real size, such as 4294967295 bytes, so GetLastError has to tell the two
// apart.
#define INVALID_FILE_SIZE 0xffffffffu
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008
#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x00000002
// Counts the closing null, which leaves 259 characters for the path itself.
#define MAX_PATH 260

#define NOPARITY 0
#define ONESTOPBIT 0
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01

#define PURGE_TXABORT 0x0001
#define PURGE_RXABORT 0x0002
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008

#define CE_RXOVER 0x0001
#define CE_OVERRUN 0x0002
#define CE_RXPARITY 0x0004
#define CE_FRAME 0x0008
#define CE_BREAK 0x0010

#define NO_ERROR 0
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_HANDLE_EOF 38
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_ALREADY_EXISTS 183
#define ERROR_INVALID_FLAGS 1004
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_UNABLE_TO_REMOVE_REPLACED 1175
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT 1176
// Unlike the two codes above, this one means the target already sits under the backup name, so the
// caller has to move it back.
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 1177
#define ERROR_WRITE_PROTECT 19
#define ERROR_NETWORK_ACCESS_DENIED 65
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_SHARING_VIOLATION 32
#define ERROR_GEN_FAILURE 31
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_OPERATION_ABORTED 995
#define ERROR_TIMEOUT 1460
// Not a failure: the overlapped transfer has started and its result comes later.
#define ERROR_IO_PENDING 997
#define ERROR_BUSY 170
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

// The cast wraps -11 to 4294967285, the unsigned value GetStdHandle takes.
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
typedef unsigned int UINT;

#define INFINITE 0xffffffffu
// The base for WaitForMultipleObjects: the index of the signalled object is added to it, so a
// result of 1 means objects[1].
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xffffffffu

#define SETDTR 5
#define CLRDTR 6
#define MS_CTS_ON 0x0010

// The bit-fields add up to 32 bits, with fDummy2 filling the last 17, so they share one DWORD.
// DCBlength has to hold the struct's size.
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

// A total timeout is the multiplier times the bytes asked for, plus the constant: 2 and 50 give 70
// ms for 10 bytes.
typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templ);
BOOL WINAPI BuildCommDCBA(LPCSTR definition, LPDCB dcb);
BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb);
BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                      LPOVERLAPPED overlapped);
BOOL WINAPI CloseHandle(HANDLE object);
BOOL WINAPI PurgeComm(HANDLE file, DWORD flags);
BOOL WINAPI ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
BOOL WINAPI GetCommModemStatus(HANDLE file, LPDWORD status);
BOOL WINAPI EscapeCommFunction(HANDLE file, DWORD function);
// Wraps to 0 after about 49.7 days. Subtracting as DWORD still gives the time passed: 5 -
// 0xfffffffb is 10.
DWORD WINAPI GetTickCount(void);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER *frequency);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial,
                           LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD ms);
BOOL WINAPI ResetEvent(HANDLE event);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL all, DWORD ms);
BOOL WINAPI CancelIo(HANDLE file);
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR text, LPSTR expanded, DWORD size);
// Returns the value found before the call, so the exchange took place when the result equals
// comparand.
LONG WINAPI InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand);
DWORD WINAPI QueryDosDeviceA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD moved, BOOL wait);
HANDLE WINAPI GetStdHandle(DWORD which);
BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode);
UINT WINAPI GetConsoleOutputCP(void);
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, wchar_t *wide,
                               int wide_size);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *wide, int length,
                               char *text, int size, LPCSTR default_char, BOOL *used_default);
// Read it straight after the failed call, since a later call, even a clean-up one, may overwrite
// the code.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
UINT WINAPI GetACP(void);
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message, DWORD language,
                            char *buffer, DWORD size, void *arguments);

// Windows runs the handler on a thread of its own, so what it shares with the main thread needs
// synchronizing.
typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD event);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// The wide file calls and the rest of what the programs' Windows sources
// use, in wide_files_double.cpp: on the host's own file system, a path's
// '\\' taken as '/'.
LPWSTR WINAPI GetCommandLineW(void);
HLOCAL WINAPI LocalFree(HLOCAL memory);
DWORD WINAPI GetFileAttributesW(LPCWSTR path);
DWORD WINAPI GetFileAttributesA(LPCSTR path);
HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templ);
BOOL WINAPI DeleteFileW(LPCWSTR path);
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL WINAPI ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                         LPVOID exclude, LPVOID reserved);
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);
// When the buffer is too small the result is the size needed, closing null included; on success it
// is the length without it. Hence the usual pair of calls, one to measure and one to fill.
DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *name);
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetFileType(HANDLE file);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high);
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
BOOL WINAPI FlushFileBuffers(HANDLE file);

// The process's token and the security of a file, in wide_files_double.cpp:
// a SID is one of the double's own (kernel32::Sid); GetSecurityInfo is in
// aclapi.h.
typedef void *PSID;
typedef void *PSECURITY_DESCRIPTOR;
typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;
// The Sid points into the buffer GetTokenInformation filled, so that buffer must outlive each use
// of it.
typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER;
typedef struct _TOKEN_OWNER {
    PSID Owner;
} TOKEN_OWNER;
typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenOwner = 4 } TOKEN_INFORMATION_CLASS;
#define TOKEN_QUERY 0x0008
HANDLE WINAPI GetCurrentProcess(void);
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, HANDLE *token);
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS which, LPVOID info,
                                DWORD size, LPDWORD needed);
// Compares what the SIDs hold; comparing the pointers would tell equal SIDs in two buffers apart.
BOOL WINAPI EqualSid(PSID first, PSID second);
