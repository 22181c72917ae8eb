// SPDX-License-Identifier: MIT
#include "kernel32_double.h"
#include "files_double.h"
#include "setupapi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace kernel32 {
namespace {

// A scripted read: bytes that are there at once, or, for an answer, that
// arrive once gate bytes have been written in all and delay ms have passed
// since, one every pace ms.
struct Read {
    bool fails = false;
    std::string bytes;
    bool answer = false;
    std::size_t gate = 0;
    unsigned long long delay = 0;
    unsigned long long pace = 0;
    unsigned long long gate_met_at = ~0ull; // when the writes reached the gate
};

constexpr unsigned long long kNever = ~0ull;

// An overlapped read or write under way, until GetOverlappedResult
// collects it.
struct Pending {
    bool reading = false;
    bool done = false;
    unsigned long long began = 0;
    unsigned long long done_at = 0; // kNever: only a cancel ends it
    DWORD size = 0;
    DWORD moved = 0;
    DWORD error = 0;
    char *buffer = nullptr; // a read's
    std::string bytes;      // a write's
};

struct State {
    UINT ansi_code_page = 1252;
    DWORD fail_error = ERROR_GEN_FAILURE;
    DWORD last_error = 0;
    DWORD modem_status = MS_CTS_ON;
    std::vector<Call> calls;
    std::set<std::string> failing;
    std::map<std::string, std::pair<int, DWORD>> failing_once; // calls to go, error
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    std::deque<Read> reads;
    int write_limit = -1;
    std::string written;
    unsigned long long tick = 0;
    unsigned long long tick_step = 0;
    unsigned long long tick_resolution = 1;
    long long counter_rate = 1000;
    long long counter_at_zero = 0;
    DWORD comm_errors = 0;
    bool real_time = false;
    bool timeouts_as_errors = false;
    bool ignores_timeouts = false;
    bool ignores_cancel = false;
    bool holds_writes = false;
    std::map<HANDLE, bool> events; // signalled or not
    std::intptr_t next_event = 0xE700;
    std::map<LPOVERLAPPED, Pending> pending;
    std::size_t written_total = 0;
    std::multimap<unsigned long long, DWORD> console_events;
    std::vector<std::pair<unsigned long long, DWORD>> console_events_delivered;
    std::thread::id main_thread = std::this_thread::get_id();
    std::vector<DWORD> events_at_close;
    bool synchronous_io = false; // a ReadFile or WriteFile without OVERLAPPED under way
    bool output_console = false;
    bool error_console = false;
    UINT console_code_page = 850;
    std::map<DWORD, std::string> system_texts;
    std::vector<std::pair<std::string, std::string>> dos_devices;
    std::vector<SetupDevice> setup_devices;
    int open_sets = 0;
    int open_keys = 0;
    std::string class_asked_for;
    std::map<std::string, std::string> environment;
};

State state;
PHANDLER_ROUTINE console_handler = nullptr; // kept across reset, as by the process

// Records the call; false when the test asked this function to fail.
bool record(const char *name, std::vector<unsigned long long> args = {}, std::string text = {})
{
    state.calls.push_back(Call{name, std::move(args), std::move(text), state.tick,
                               std::this_thread::get_id() != state.main_thread});
    auto once = state.failing_once.find(name);
    if (once != state.failing_once.end() && --once->second.first == 0) {
        state.last_error = once->second.second;
        state.failing_once.erase(once);
        return false;
    }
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

void set_ansi_code_page(UINT code_page) { state.ansi_code_page = code_page; }

void reset()
{
    // Handles stay unique for the process's life, as Windows' do: an event
    // the module made before a reset is never handed out again.
    const std::intptr_t next_event = state.next_event;
    state = State{};
    state.next_event = next_event;
    files::reset();
}

namespace detail {
bool record(const char *name, std::vector<unsigned long long> args, std::string text)
{
    return kernel32::record(name, std::move(args), std::move(text));
}
} // namespace detail

void set_modem_status(DWORD status) { state.modem_status = status; }

void set_setup_devices(const std::vector<SetupDevice> &devices) { state.setup_devices = devices; }

int open_setup_handles() { return state.open_sets + state.open_keys; }
std::string class_asked_for() { return state.class_asked_for; }
void set_environment(const std::string &name, const std::string &value)
{
    state.environment[name] = value;
}

void set_dos_devices(const std::vector<std::pair<std::string, std::string>> &devices)
{
    state.dos_devices = devices;
}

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
void fail_nth(const std::string &function, int nth, DWORD error)
{
    state.failing_once[function] = {nth, error};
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
void real_time_line() { state.real_time = true; }
void timeouts_as_errors() { state.timeouts_as_errors = true; }
void ignore_timeouts() { state.ignores_timeouts = true; }
void ignore_cancel() { state.ignores_cancel = true; }
void hold_writes() { state.holds_writes = true; }
void feed_answer(std::size_t gate, const std::string &bytes, unsigned long long delay,
                 unsigned long long pace)
{
    Read read{false, bytes, true, gate, delay, pace};
    if (state.written_total >= gate)
        read.gate_met_at = state.tick;
    state.reads.push_back(read);
}
void console_event_at(unsigned long long tick, DWORD event)
{
    state.console_events.emplace(tick, event);
}
void console_event_at_close(DWORD event) { state.events_at_close.push_back(event); }
std::vector<std::pair<unsigned long long, DWORD>> console_events_sent()
{
    return state.console_events_delivered;
}
unsigned long long tick() { return state.tick; }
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

void set_performance_counter(long long per_second, long long count)
{
    state.counter_rate = per_second;
    state.counter_at_zero = count;
}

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

namespace kernel32 {
namespace {

// When the front read's first byte is there: at once for a plain read; for
// an answer, delay ms after the write that reached its gate ended.
unsigned long long arrival_of(const Read &read)
{
    if (!read.answer)
        return 0;
    if (read.gate_met_at == kNever)
        return kNever;
    return read.gate_met_at + read.delay;
}

// A read's time limit by the COMMTIMEOUTS (kNever: none; 0: at once).
unsigned long long read_limit(DWORD size)
{
    const COMMTIMEOUTS &t = state.timeouts;
    if (state.ignores_timeouts)
        return kNever;
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0)
        return 0;
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return kNever;
    return static_cast<unsigned long long>(t.ReadTotalTimeoutMultiplier) * size +
           t.ReadTotalTimeoutConstant;
}

// The bytes of the front read that have come by now, at most size, taken
// off it.
DWORD take_arrived(char *buffer, DWORD size)
{
    if (state.reads.empty() || state.reads.front().fails)
        return 0;
    Read &read = state.reads.front();
    unsigned long long arrival = arrival_of(read);
    if (arrival > state.tick)
        return 0;
    std::size_t there = read.bytes.size();
    if (read.pace > 0)
        there = std::min<std::size_t>(there, (state.tick - arrival) / read.pace + 1);
    std::size_t n = std::min<std::size_t>(there, size);
    std::memcpy(buffer, read.bytes.data(), n);
    read.bytes.erase(0, n);
    if (read.pace > 0)
        read.delay += n * read.pace;
    if (read.bytes.empty())
        state.reads.pop_front();
    return static_cast<DWORD>(n);
}

unsigned long long line_ms(std::size_t bytes)
{
    unsigned long long rate = state.dcb.BaudRate != 0 ? state.dcb.BaudRate : 9600;
    return (bytes * 10 * 1000 + rate - 1) / rate;
}

void wrote(const std::string &bytes)
{
    state.written += bytes;
    state.written_total += bytes.size();
    for (Read &read : state.reads)
        if (read.answer && read.gate_met_at == kNever && state.written_total >= read.gate)
            read.gate_met_at = state.tick;
}

// Ends a pending I/O now: with what it moved, or aborted.
void complete(LPOVERLAPPED overlapped, Pending &io, DWORD error)
{
    io.done = true;
    io.error = error;
    if (io.reading) {
        io.moved = error == 0 ? take_arrived(io.buffer, io.size) : 0;
        if (error == 0 && io.moved == 0 && state.timeouts_as_errors)
            io.error = ERROR_TIMEOUT;
    } else {
        std::size_t sent = io.bytes.size();
        if (error != 0) {
            unsigned long long rate = state.dcb.BaudRate != 0 ? state.dcb.BaudRate : 9600;
            sent = std::min<std::size_t>(sent, (state.tick - io.began) * rate / 10000);
        }
        io.moved = static_cast<DWORD>(sent);
        wrote(io.bytes.substr(0, sent));
    }
    state.events[overlapped->hEvent] = true;
}

// When a pending read ends: its byte has come, or its time is up.
unsigned long long read_done_at(const Pending &io)
{
    unsigned long long arrival = state.reads.empty() ? kNever : arrival_of(state.reads.front());
    unsigned long long limit = read_limit(io.size);
    unsigned long long by_limit = limit == kNever ? kNever : io.began + limit;
    return std::min(arrival, by_limit);
}

unsigned long long done_at(const Pending &io) { return io.reading ? read_done_at(io) : io.done_at; }

// Moves the clock on to tick, in order: console events due, I/O ended.
void advance(unsigned long long to)
{
    for (;;) {
        unsigned long long next = kNever;
        if (!state.console_events.empty())
            next = state.console_events.begin()->first;
        for (auto &[overlapped, io] : state.pending)
            if (!io.done)
                next = std::min(next, done_at(io));
        if (next > to || next == kNever)
            break;
        state.tick = std::max(state.tick, next);
        if (!state.console_events.empty() && state.console_events.begin()->first <= state.tick) {
            DWORD event = state.console_events.begin()->second;
            state.console_events.erase(state.console_events.begin());
            state.console_events_delivered.emplace_back(state.tick, event);
            console_event(event);
            continue;
        }
        for (auto &[overlapped, io] : state.pending)
            if (!io.done && done_at(io) <= state.tick)
                complete(overlapped, io, 0);
    }
    if (to != kNever)
        state.tick = std::max(state.tick, to);
}

void abort_pending(bool reads, bool writes)
{
    for (auto &[overlapped, io] : state.pending)
        if (!io.done && ((io.reading && reads) || (!io.reading && writes)))
            complete(overlapped, io, ERROR_OPERATION_ABORTED);
}

// Begins an overlapped I/O: TRUE when it ended at once, else FALSE with
// ERROR_IO_PENDING.
BOOL begin(LPOVERLAPPED overlapped, Pending io, LPDWORD moved)
{
    state.events[overlapped->hEvent] = false;
    auto &kept = state.pending[overlapped] = io;
    if (!state.real_time || done_at(kept) <= state.tick) {
        complete(overlapped, kept, 0);
        if (moved != nullptr)
            *moved = kept.moved;
        return TRUE;
    }
    state.last_error = ERROR_IO_PENDING;
    return FALSE;
}

// A synchronous ReadFile or WriteFile on the line that takes time: it
// returns only once its I/O has ended by itself, as on a handle opened
// without FILE_FLAG_OVERLAPPED, whatever other threads ask meanwhile.
DWORD synchronous(Pending io)
{
    static OVERLAPPED blocking;
    blocking.hEvent = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0xB10C));
    state.pending[&blocking] = io;
    state.synchronous_io = true;
    advance(done_at(state.pending[&blocking]));
    state.synchronous_io = false;
    Pending &done = state.pending[&blocking];
    if (!done.done)
        complete(&blocking, done, 0);
    DWORD moved = done.moved;
    state.pending.erase(&blocking);
    return moved;
}

} // namespace
} // namespace kernel32

using kernel32::kNever;

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    if (kernel32::files::owns(file))
        return kernel32::files::read(file, buffer, size, got, overlapped);
    if (got != nullptr)
        *got = 0;
    if (!record("ReadFile", {address(file), size, address(overlapped)}))
        return FALSE;
    if (!state.reads.empty() && state.reads.front().fails) {
        state.reads.pop_front();
        state.last_error = ERROR_GEN_FAILURE;
        return FALSE;
    }
    kernel32::Pending io;
    io.reading = true;
    io.began = state.tick;
    io.size = size;
    io.buffer = static_cast<char *>(buffer);
    if (overlapped == nullptr) {
        DWORD n = state.real_time ? kernel32::synchronous(io)
                                  : kernel32::take_arrived(static_cast<char *>(buffer), size);
        if (got != nullptr)
            *got = n;
        return TRUE;
    }
    return kernel32::begin(overlapped, io, got);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                      LPOVERLAPPED overlapped)
{
    if (kernel32::files::owns(file))
        return kernel32::files::write(file, buffer, size, done, overlapped);
    if (done != nullptr)
        *done = 0;
    if (!record("WriteFile", {address(file), size, address(overlapped)}))
        return FALSE;
    DWORD n = state.write_limit >= 0 && static_cast<DWORD>(state.write_limit) < size
                  ? static_cast<DWORD>(state.write_limit)
                  : size;
    std::string bytes(static_cast<const char *>(buffer), n);
    kernel32::Pending io;
    io.began = state.tick;
    io.size = size;
    io.bytes = bytes;
    io.done_at = state.holds_writes ? kNever : state.tick + kernel32::line_ms(n);
    if (overlapped == nullptr) {
        if (state.real_time)
            n = kernel32::synchronous(io);
        else
            kernel32::wrote(bytes);
        if (done != nullptr)
            *done = n;
        return TRUE;
    }
    return kernel32::begin(overlapped, io, done);
}

BOOL WINAPI CloseHandle(HANDLE object)
{
    if (kernel32::files::owns(object))
        return kernel32::files::close(object);
    // A console event due now, or one asked for at the close, comes while
    // the port is being closed.
    if (object == kernel32::port_handle()) {
        for (DWORD event : state.events_at_close) {
            state.console_events_delivered.emplace_back(state.tick, event);
            kernel32::console_event(event);
        }
        state.events_at_close.clear();
        kernel32::advance(state.tick);
    }
    return record("CloseHandle", {address(object)});
}

// As documented: the abort flags end the port's pending overlapped reads or
// writes.  A synchronous handle runs one request at a time: a purge from
// another thread waits until the read or write under way has ended by
// itself, and aborts nothing.
BOOL WINAPI PurgeComm(HANDLE file, DWORD flags)
{
    if (!record("PurgeComm", {address(file), flags}))
        return FALSE;
    if (!state.synchronous_io)
        kernel32::abort_pending((flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0);
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE file)
{
    if (!record("CancelIo", {address(file)}))
        return FALSE;
    if (!state.ignores_cancel)
        kernel32::abort_pending(true, true);
    return TRUE;
}

// Not recorded: it runs on the console's threads too.
LONG WINAPI InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand)
{
    (void)__atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST);
    return comparand;
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD moved, BOOL wait)
{
    *moved = 0;
    if (!record("GetOverlappedResult", {address(file), address(overlapped), wait ? 1u : 0u}))
        return FALSE;
    auto found = state.pending.find(overlapped);
    if (found == state.pending.end())
        return FALSE;
    kernel32::Pending &io = found->second;
    if (!io.done) {
        unsigned long long due = kernel32::done_at(io);
        if (!wait || due == kNever) {
            state.last_error = 996; // ERROR_IO_INCOMPLETE
            return FALSE;
        }
        kernel32::advance(due);
    }
    *moved = io.moved;
    DWORD error = io.error;
    state.pending.erase(found);
    if (error != 0) {
        state.last_error = error;
        return FALSE;
    }
    return TRUE;
}

namespace kernel32 {
namespace {
// The clock moved on until one of the events is set or ms have passed.
DWORD wait_for_events(DWORD count, const HANDLE *objects, DWORD ms)
{
    unsigned long long deadline = ms == INFINITE ? kNever : state.tick + ms;
    for (;;) {
        for (DWORD i = 0; i < count; i++)
            if (state.events[objects[i]])
                return WAIT_OBJECT_0 + i;
        if (state.tick >= deadline)
            return WAIT_TIMEOUT;
        unsigned long long next = deadline;
        if (!state.console_events.empty())
            next = std::min(next, state.console_events.begin()->first);
        for (auto &[overlapped, io] : state.pending)
            if (!io.done)
                next = std::min(next, kernel32::done_at(io));
        if (next == kNever)
            return WAIT_FAILED; // nothing could ever end this wait
        kernel32::advance(next);
    }
}

bool is_pending_io_event(HANDLE object)
{
    for (const auto &[overlapped, io] : state.pending)
        if (overlapped->hEvent == object)
            return true;
    return false;
}
} // namespace
} // namespace kernel32

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL, DWORD ms)
{
    if (!record("WaitForMultipleObjects", {count, ms}))
        return WAIT_FAILED;
    return kernel32::wait_for_events(count, objects, ms);
}

BOOL WINAPI ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status)
{
    *errors = 0;
    std::memset(status, 0, sizeof *status);
    if (!record("ClearCommError", {address(file)}))
        return FALSE;
    *errors = state.comm_errors;
    state.comm_errors = 0;
    bool there = !state.reads.empty() && kernel32::arrival_of(state.reads.front()) <= state.tick;
    status->cbInQue = there ? static_cast<DWORD>(state.reads.front().bytes.size()) : 0;
    return TRUE;
}

// As documented: the characters stored, every string's NUL and the list's
// last included; 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit.
DWORD WINAPI QueryDosDeviceA(LPCSTR name, LPSTR buffer, DWORD size)
{
    if (!record("QueryDosDeviceA", {size}, name != nullptr ? name : ""))
        return 0;
    std::string text;
    for (const auto &[device, target] : state.dos_devices) {
        if (name == nullptr)
            text += device + '\0';
        else if (device == name)
            text = target + '\0';
    }
    if (name != nullptr && text.empty()) {
        state.last_error = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    text += '\0';
    if (text.size() > size) {
        state.last_error = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<DWORD>(text.size());
}

// SetupAPI, as documented: a device set is a handle until it is destroyed;
// a device is the index it was enumerated at; a property or id that does not
// fit fails with ERROR_INSUFFICIENT_BUFFER, one the device lacks with
// ERROR_INVALID_DATA; the device key is a handle until RegCloseKey.
namespace {

HDEVINFO const kDeviceSet = reinterpret_cast<HDEVINFO>(static_cast<std::intptr_t>(0x5E7));
constexpr std::intptr_t kKeyBase = 0xE0000;
constexpr DWORD kInvalidData = 13;

const kernel32::SetupDevice *device_at(PSP_DEVINFO_DATA device)
{
    if (device == nullptr || device->DevInst >= state.setup_devices.size())
        return nullptr;
    return &state.setup_devices[device->DevInst];
}

BOOL copied_out(const std::string &text, char *buffer, DWORD size, LPDWORD required)
{
    if (required != nullptr)
        *required = static_cast<DWORD>(text.size() + 1);
    if (text.size() + 1 > size) {
        state.last_error = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return TRUE;
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *class_guid, LPCSTR, HWND, DWORD flags)
{
    if (!record("SetupDiGetClassDevsA", {class_guid != nullptr ? class_guid->Data1 : 0, flags}))
        return INVALID_HANDLE_VALUE;
    if (class_guid != nullptr) {
        char text[40];
        const unsigned char *b = class_guid->Data4;
        std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned long>(class_guid->Data1), class_guid->Data2,
                      class_guid->Data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        state.class_asked_for = text;
    }
    state.open_sets++;
    return kDeviceSet;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device)
{
    if (!record("SetupDiEnumDeviceInfo", {address(set), index}))
        return FALSE;
    if (set != kDeviceSet || device == nullptr || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        state.last_error = kInvalidData;
        return FALSE;
    }
    if (index >= state.setup_devices.size()) {
        state.last_error = ERROR_NO_MORE_ITEMS;
        return FALSE;
    }
    device->DevInst = index;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                              LPDWORD type, BYTE *buffer, DWORD size,
                                              LPDWORD required)
{
    if (!record("SetupDiGetDeviceRegistryPropertyA", {address(set), property, size}))
        return FALSE;
    const kernel32::SetupDevice *found = device_at(device);
    std::string text;
    if (found != nullptr && property == SPDRP_FRIENDLYNAME)
        text = found->friendly_name;
    else if (found != nullptr && property == SPDRP_MFG)
        text = found->maker;
    else if (found != nullptr && property == SPDRP_HARDWAREID)
        text = found->hardware_id;
    if (text.empty()) {
        state.last_error = kInvalidData;
        return FALSE;
    }
    if (type != nullptr)
        *type = property == SPDRP_HARDWAREID ? REG_MULTI_SZ : found->text_type;
    if (property == SPDRP_HARDWAREID)
        text.push_back('\0'); // a list of one id, ended by one more NUL
    if (found->stored_with_nul)
        return copied_out(text, reinterpret_cast<char *>(buffer), size, required);
    // The registry's bytes as stored, with no NUL after them.
    if (required != nullptr)
        *required = static_cast<DWORD>(text.size());
    if (text.size() > size) {
        state.last_error = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    std::memcpy(buffer, text.data(), text.size());
    return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR text, LPSTR expanded, DWORD size)
{
    if (!record("ExpandEnvironmentStringsA", {size}, text)) {
        // What a failed call leaves in the room is no expansion, whatever
        // it looks like.
        if (expanded != nullptr && size > 4)
            std::memcpy(expanded, "COM9", 5);
        return 0;
    }
    std::string whole;
    for (const char *c = text; *c != '\0'; c++) {
        const char *end = *c == '%' ? std::strchr(c + 1, '%') : nullptr;
        auto value = end != nullptr ? state.environment.find(std::string(c + 1, end))
                                    : state.environment.end();
        if (value == state.environment.end()) {
            whole += *c;
            continue;
        }
        whole += value->second;
        c = end;
    }
    DWORD needed = static_cast<DWORD>(whole.size() + 1);
    if (needed <= size)
        std::memcpy(expanded, whole.c_str(), needed);
    return needed;
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA device, LPSTR id, DWORD size,
                                        LPDWORD required)
{
    if (!record("SetupDiGetDeviceInstanceIdA", {address(set), size}))
        return FALSE;
    const kernel32::SetupDevice *found = device_at(device);
    if (found == nullptr) {
        state.last_error = kInvalidData;
        return FALSE;
    }
    return copied_out(found->instance_id, id, size, required);
}

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD scope, DWORD,
                                 DWORD key_type, REGSAM access)
{
    if (!record("SetupDiOpenDevRegKey", {address(set), scope, key_type, access}))
        return INVALID_HANDLE_VALUE;
    if (device_at(device) == nullptr) {
        state.last_error = kInvalidData;
        return INVALID_HANDLE_VALUE;
    }
    state.open_keys++;
    return reinterpret_cast<HKEY>(kKeyBase + static_cast<std::intptr_t>(device->DevInst));
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, BYTE *data, LPDWORD size)
{
    if (!record("RegQueryValueExA", {address(key)}, name))
        return static_cast<LONG>(state.fail_error);
    std::size_t index = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(key) - kKeyBase);
    if (index >= state.setup_devices.size() || std::string(name) != "PortName" ||
        state.setup_devices[index].port_name.empty())
        return ERROR_FILE_NOT_FOUND;
    const std::string &value = state.setup_devices[index].port_name;
    // As the documentation warns: the NUL is stored only when the writer
    // stored it, and here it is not.
    if (value.size() > *size) {
        *size = static_cast<DWORD>(value.size());
        return 234; // ERROR_MORE_DATA
    }
    std::memcpy(data, value.data(), value.size());
    *size = static_cast<DWORD>(value.size());
    *type = state.setup_devices[index].port_name_type;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key)
{
    record("RegCloseKey", {address(key)});
    state.open_keys--;
    return ERROR_SUCCESS;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    if (!record("SetupDiDestroyDeviceInfoList", {address(set)}))
        return FALSE;
    state.open_sets--;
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
    frequency->QuadPart = state.counter_rate;
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *count)
{
    count->QuadPart =
        state.counter_at_zero + static_cast<long long>(state.tick) * state.counter_rate / 1000;
    state.tick += state.tick_step;
    return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL initial, LPCSTR)
{
    if (!record("CreateEventA"))
        return nullptr;
    HANDLE event = reinterpret_cast<HANDLE>(state.next_event++);
    state.events[event] = initial != FALSE;
    return event;
}

BOOL WINAPI SetEvent(HANDLE event)
{
    state.events[event] = true;
    return record("SetEvent", {address(event)});
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    state.events[event] = false;
    return record("ResetEvent", {address(event)});
}

// An I/O's event is waited for on the line's clock.  Any other does not
// wait: a handler that waits for the run's end finds it ended or gives up
// at once, as if its time had passed.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD ms)
{
    if (!record("WaitForSingleObject", {address(object), ms}))
        return WAIT_FAILED;
    if (kernel32::is_pending_io_event(object))
        return kernel32::wait_for_events(1, &object, ms);
    return state.events[object] ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (!record("SetConsoleCtrlHandler", {add ? 1u : 0u}))
        return FALSE;
    kernel32::console_handler = add ? handler : nullptr;
    return TRUE;
}

DWORD WINAPI GetLastError(void) { return state.last_error; }
void WINAPI SetLastError(DWORD code) { state.last_error = code; }
UINT WINAPI GetACP(void) { return kernel32::state.ansi_code_page; }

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
const Letter kOem437[] = {{0x84, 0x00E4}, {0x82, 0x00E9}, {0xE0, 0x03B1}};
const Letter kOem866[] = {{0x8E, 0x041E}, {0xE2, 0x0442}};

// Without WC_NO_BEST_FIT_CHARS, Windows writes a letter the ANSI page
// lacks as a look-alike and says no default was used.
const Letter kBestFit1252[] = {{'O', 0x03A9}, {'L', 0x0141}};

const Letter *letters_of(UINT code_page, std::size_t *count)
{
    switch (code_page) {
    case 1252: *count = std::size(kAnsi1252); return kAnsi1252;
    case 850: *count = std::size(kOem850); return kOem850;
    case 437: *count = std::size(kOem437); return kOem437;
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

// Whole zero-terminated texts only (length -1), as the programs convert.
// Both conversions as documented for the arguments the programs pass: a
// length of -1 takes the text to its NUL, which is converted too; a size
// of 0 asks for the length only; a result that does not fit is 0 with
// ERROR_INSUFFICIENT_BUFFER.  UTF-8 takes no flags but
// MB_ERR_INVALID_CHARS (which fails on a byte that is no UTF-8), and no
// default character or its flag.  Flags, lengths and sizes are recorded, so
// that a test sees what was passed.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, wchar_t *wide,
                               int wide_size)
{
    if (!kernel32::record("MultiByteToWideChar",
                          {code_page, flags, static_cast<unsigned long long>(length),
                           static_cast<unsigned long long>(wide_size)}))
        return 0;
    std::size_t bytes = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    std::wstring converted;
    if (code_page == CP_ACP) // the system's code page, which may be UTF-8
        code_page = GetACP();
    if (code_page == CP_UTF8) {
        if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (!kernel32::files::utf16_of(std::string(text, bytes), &converted) &&
            (flags & MB_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        std::size_t count = 0;
        const Letter *letters = letters_of(code_page, &count);
        for (std::size_t i = 0; i < bytes; i++) {
            unsigned char byte = static_cast<unsigned char>(text[i]);
            wchar_t w = byte;
            for (std::size_t j = 0; j < count; j++)
                if (letters[j].byte == byte)
                    w = letters[j].wide;
            converted.push_back(w);
        }
    }
    int n = static_cast<int>(converted.size());
    if (wide_size == 0)
        return n;
    if (n > wide_size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), wide);
    return n;
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *wide, int length,
                               char *text, int size, LPCSTR default_char, BOOL *used_default)
{
    if (!kernel32::record("WideCharToMultiByte",
                          {code_page, flags, static_cast<unsigned long long>(length),
                           static_cast<unsigned long long>(size), address(default_char),
                           address(used_default)}))
        return 0;
    std::size_t units = 0;
    if (length < 0)
        while (wide[units] != 0)
            units++;
    else
        units = static_cast<std::size_t>(length);
    const std::wstring whole(wide, units + (length < 0 ? 1 : 0));
    std::string converted;
    if (code_page == CP_ACP) // the system's code page, which may be UTF-8
        code_page = GetACP();
    if (code_page == CP_UTF8) {
        if (flags != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (default_char != nullptr || used_default != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        converted = kernel32::files::utf8_of(whole);
    } else {
        std::size_t count = 0;
        const Letter *letters = letters_of(code_page, &count);
        bool used = false;
        for (wchar_t unit : whole) {
            bool known = unit < 0x80;
            char byte = static_cast<char>(unit);
            for (std::size_t j = 0; j < count; j++)
                if (letters[j].wide == unit) {
                    byte = static_cast<char>(letters[j].byte);
                    known = true;
                }
            if (!known && code_page == 1252 && (flags & WC_NO_BEST_FIT_CHARS) == 0)
                for (const Letter &fit : kBestFit1252)
                    if (fit.wide == unit) {
                        byte = static_cast<char>(fit.byte);
                        known = true;
                    }
            if (!known) {
                byte = default_char != nullptr ? default_char[0] : '?';
                used = true;
            }
            converted.push_back(byte);
        }
        if (used_default != nullptr)
            *used_default = used ? TRUE : FALSE;
    }
    int n = static_cast<int>(converted.size());
    if (size == 0)
        return n;
    if (n > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), text);
    return n;
}
