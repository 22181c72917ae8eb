// SPDX-License-Identifier: MIT
#include "kernel32_double.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace kernel32 {
namespace {

struct Read {
    bool fails = false;
    std::string bytes;
};

struct State {
    DWORD fail_error = ERROR_GEN_FAILURE;
    DWORD last_error = 0;
    DWORD modem_status = MS_CTS_ON;
    std::vector<Call> calls;
    std::set<std::string> failing;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    std::deque<Read> reads;
    int write_limit = -1;
    std::string written;
    unsigned long long tick = 0;
    unsigned long long tick_step = 0;
    unsigned long long tick_resolution = 1;
    DWORD comm_errors = 0;
    bool event_set = false;
    bool output_console = false;
    bool error_console = false;
    UINT console_code_page = 850;
    std::map<DWORD, std::string> system_texts;
};

State state;
PHANDLER_ROUTINE console_handler = nullptr; // kept across reset, as by the process

// Records the call; false when the test asked this function to fail.
bool record(const char *name, std::vector<unsigned long long> args = {}, std::string text = {})
{
    state.calls.push_back(Call{name, std::move(args), std::move(text)});
    if (state.failing.count(name) == 0)
        return true;
    state.last_error = state.fail_error;
    return false;
}

unsigned long long address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Reads one "key=value" setting of a mode string; "" when it is absent.
std::string setting(const std::string &mode, const std::string &key)
{
    std::size_t at = mode.find(key + "=");
    if (at == std::string::npos)
        return "";
    std::size_t start = at + key.size() + 1;
    return mode.substr(start, mode.find(' ', start) - start);
}

} // namespace

void reset() { state = State{}; }

void set_modem_status(DWORD status) { state.modem_status = status; }

BOOL console_event(DWORD event)
{
    BOOL answer = FALSE;
    std::thread windows_thread([&] { answer = console_handler ? console_handler(event) : FALSE; });
    windows_thread.join();
    return answer;
}
void fail(const std::string &function, DWORD error)
{
    state.failing.insert(function);
    state.fail_error = error;
}
const std::vector<Call> &calls() { return state.calls; }

std::vector<std::string> call_names()
{
    std::vector<std::string> names;
    for (const Call &c : state.calls)
        names.push_back(c.name);
    return names;
}

int count(const std::string &function)
{
    int n = 0;
    for (const Call &c : state.calls)
        n += c.name == function;
    return n;
}

DCB applied_dcb() { return state.dcb; }
COMMTIMEOUTS applied_timeouts() { return state.timeouts; }
HANDLE port_handle() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x5A)); }
void feed_read(const std::string &bytes) { state.reads.push_back(Read{false, bytes}); }
void feed_read_failure() { state.reads.push_back(Read{true, {}}); }
void limit_writes(int bytes) { state.write_limit = bytes; }
std::string written() { return state.written; }

void set_consoles(bool output, bool error, UINT output_code_page)
{
    state.output_console = output;
    state.error_console = error;
    state.console_code_page = output_code_page;
}

void set_system_text(DWORD code, const std::string &text) { state.system_texts[code] = text; }

void set_tick_resolution(unsigned long long ms) { state.tick_resolution = ms; }

void set_tick(unsigned long long tick, unsigned long long step)
{
    state.tick = tick;
    state.tick_step = step;
}

void report_comm_errors(DWORD errors) { state.comm_errors |= errors; }

} // namespace kernel32

using kernel32::address;
using kernel32::record;
using kernel32::setting;
using kernel32::state;

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templ)
{
    if (!record("CreateFileA",
                {access, share, address(security), disposition, flags, address(templ)}, name))
        return INVALID_HANDLE_VALUE;
    return kernel32::port_handle();
}

// As documented: sets what the definition names and turns flow control off;
// every other member is left as the caller had it.
BOOL WINAPI BuildCommDCBA(LPCSTR definition, LPDCB dcb)
{
    if (!record("BuildCommDCBA", {address(dcb)}, definition))
        return FALSE;
    std::string mode = definition;
    dcb->BaudRate = static_cast<DWORD>(std::strtoul(setting(mode, "baud").c_str(), nullptr, 10));
    dcb->ByteSize = static_cast<BYTE>(std::strtoul(setting(mode, "data").c_str(), nullptr, 10));
    dcb->Parity = setting(mode, "parity") == "N" ? NOPARITY : 0xFF;
    dcb->StopBits = setting(mode, "stop") == "1" ? ONESTOPBIT : TWOSTOPBITS;
    dcb->fDtrControl = setting(mode, "dtr") == "off" ? DTR_CONTROL_DISABLE : DTR_CONTROL_ENABLE;
    dcb->fOutX = 0;
    dcb->fInX = 0;
    dcb->fOutxCtsFlow = 0;
    dcb->fOutxDsrFlow = 0;
    return TRUE;
}

BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb)
{
    state.dcb = *dcb;
    return record("SetCommState", {address(file)});
}

BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    state.timeouts = *timeouts;
    return record("SetCommTimeouts", {address(file)});
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    *got = 0;
    if (!record("ReadFile", {address(file), size, address(overlapped)}))
        return FALSE;
    if (state.reads.empty())
        return TRUE;
    kernel32::Read read = state.reads.front();
    state.reads.pop_front();
    if (read.fails)
        return FALSE;
    std::size_t n = read.bytes.size() < size ? read.bytes.size() : size;
    std::memcpy(buffer, read.bytes.data(), n);
    *got = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                      LPOVERLAPPED overlapped)
{
    *done = 0;
    if (!record("WriteFile", {address(file), size, address(overlapped)}))
        return FALSE;
    DWORD n = state.write_limit >= 0 && static_cast<DWORD>(state.write_limit) < size
                  ? static_cast<DWORD>(state.write_limit)
                  : size;
    state.written.append(static_cast<const char *>(buffer), n);
    *done = n;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) { return record("CloseHandle", {address(object)}); }
BOOL WINAPI PurgeComm(HANDLE file, DWORD flags)
{
    return record("PurgeComm", {address(file), flags});
}

BOOL WINAPI ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status)
{
    *errors = 0;
    std::memset(status, 0, sizeof *status);
    if (!record("ClearCommError", {address(file)}))
        return FALSE;
    *errors = state.comm_errors;
    state.comm_errors = 0;
    status->cbInQue =
        state.reads.empty() ? 0 : static_cast<DWORD>(state.reads.front().bytes.size());
    return TRUE;
}

BOOL WINAPI GetCommModemStatus(HANDLE file, LPDWORD status)
{
    *status = 0;
    if (!record("GetCommModemStatus", {address(file)}))
        return FALSE;
    *status = state.modem_status;
    return TRUE;
}

BOOL WINAPI EscapeCommFunction(HANDLE file, DWORD function)
{
    return record("EscapeCommFunction", {address(file), function});
}

// Not recorded: the clock is read around every transfer.
DWORD WINAPI GetTickCount(void)
{
    DWORD now = static_cast<DWORD>(state.tick - state.tick % state.tick_resolution);
    state.tick += state.tick_step;
    return now;
}

// The performance counter counts the same ticks, at 1000 a second, and
// does not wrap; it fails only when told to (then the backend falls back to
// GetTickCount).
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER *frequency)
{
    frequency->QuadPart = 0;
    if (state.failing.count("QueryPerformanceFrequency"))
        return FALSE;
    frequency->QuadPart = 1000;
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *count)
{
    count->QuadPart = static_cast<long long>(state.tick);
    state.tick += state.tick_step;
    return TRUE;
}

// One event, as the console handler's wait for the end of the run uses it.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL initial, LPCSTR)
{
    if (!record("CreateEventA"))
        return nullptr;
    state.event_set = initial != FALSE;
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0xE7E7));
}

BOOL WINAPI SetEvent(HANDLE event)
{
    state.event_set = true;
    return record("SetEvent", {address(event)});
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD ms)
{
    record("WaitForSingleObject", {address(object), ms});
    return state.event_set ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (!record("SetConsoleCtrlHandler", {add ? 1u : 0u}))
        return FALSE;
    kernel32::console_handler = add ? handler : nullptr;
    return TRUE;
}

DWORD WINAPI GetLastError(void) { return state.last_error; }

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD message, DWORD language, char *buffer,
                            DWORD size, void *arguments)
{
    if (!record("FormatMessageA", {flags, message, language, size, address(arguments)}))
        return 0;
    auto set = kernel32::state.system_texts.find(message);
    std::string text = set != kernel32::state.system_texts.end() ? set->second
                       : message == ERROR_FILE_NOT_FOUND
                           ? "The system cannot find the file specified.\r\n"
                       : message == ERROR_ACCESS_DENIED ? "Access is denied.\r\n"
                                                        : "";
    if (text.empty() || text.size() >= size)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

namespace {

// A few letters of each code page the double knows, as (byte, code point).
struct Letter {
    unsigned char byte;
    wchar_t wide;
};
const Letter kAnsi1252[] = {{0xE4, 0x00E4}, {0xE9, 0x00E9}, {0x80, 0x20AC}};
const Letter kOem850[] = {{0x84, 0x00E4}, {0x82, 0x00E9}};
const Letter kOem866[] = {{0x8E, 0x041E}, {0xE2, 0x0442}};

const Letter *letters_of(UINT code_page, std::size_t *count)
{
    switch (code_page) {
    case CP_ACP: *count = std::size(kAnsi1252); return kAnsi1252;
    case 850: *count = std::size(kOem850); return kOem850;
    case 866: *count = std::size(kOem866); return kOem866;
    }
    *count = 0;
    return nullptr;
}

} // namespace

HANDLE WINAPI GetStdHandle(DWORD which)
{
    return reinterpret_cast<HANDLE>(
        static_cast<std::intptr_t>(which == STD_OUTPUT_HANDLE ? 0x11 : 0x12));
}

BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode)
{
    *mode = 0;
    bool output = console == GetStdHandle(STD_OUTPUT_HANDLE);
    return (output ? kernel32::state.output_console : kernel32::state.error_console) ? TRUE : FALSE;
}

UINT WINAPI GetConsoleOutputCP(void) { return kernel32::state.console_code_page; }

// Whole zero-terminated texts only (length -1), as the backend converts.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int, wchar_t *wide,
                               int wide_size)
{
    kernel32::record("MultiByteToWideChar", {code_page});
    std::size_t count = 0;
    const Letter *letters = letters_of(code_page, &count);
    int n = 0;
    for (const char *p = text;; p++) {
        if (n >= wide_size)
            return 0;
        unsigned char byte = static_cast<unsigned char>(*p);
        wchar_t w = byte;
        for (std::size_t i = 0; i < count; i++)
            if (letters[i].byte == byte)
                w = letters[i].wide;
        wide[n++] = w;
        if (byte == 0)
            return n;
    }
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD, const wchar_t *wide, int, char *text,
                               int size, LPCSTR, BOOL *)
{
    kernel32::record("WideCharToMultiByte", {code_page});
    std::size_t count = 0;
    const Letter *letters = letters_of(code_page, &count);
    int n = 0;
    for (const wchar_t *w = wide;; w++) {
        if (n >= size)
            return 0;
        char byte = *w < 0x80 ? static_cast<char>(*w) : '?';
        for (std::size_t i = 0; i < count; i++)
            if (letters[i].wide == *w)
                byte = static_cast<char>(letters[i].byte);
        text[n++] = byte;
        if (*w == 0)
            return n;
    }
}
