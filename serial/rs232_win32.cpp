// SPDX-License-Identifier: MIT
// Win32 backend of the serial port module (COM ports through KERNEL32).
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "backend.h"
#include "rs232.h"

enum {
    MODE_MAX = 43,
    DC1 = 0x11,
    DC3 = 0x13,
    IO_BUFFER = 4096,       // the most one read or write part moves
    IO_SLACK_MS = 5000,     // beyond the timeouts, for a driver that ignores them
    CANCEL_BOUND_MS = 5000, // for a cancelled I/O to end
};

// Everything the backend keeps of one port, from OpenComport to
// CloseComport.  The handle of a slot that is not open is never used.  The
// port is overlapped, so that a wait for its I/O can also end on a stop:
// on a synchronous handle Windows runs one request at a time, and nothing
// (not even a purge from the console's thread) ends a read or a write
// before its timeout does.
struct PortState {
    PortShared shared; // kept across opens: the clock, the last open's error
    int open;
    HANDLE handle;
    int failed;
    int faults;    // LINE_ bits ClearCommError has reported since the open
    DWORD timeout; // the per-byte timeout the port's COMMTIMEOUTS follow
    // One per direction, each with its own event; the offsets stay 0, as a
    // device that does not seek wants them.
    OVERLAPPED reading;
    OVERLAPPED writing;
    int stranded; // an I/O the driver kept past its cancel's bound
    unsigned char inbound[IO_BUFFER];
    unsigned char outbound[IO_BUFFER];
};

static PortState Cport[PORT_SLOTS];

PortShared *port_shared(int index) { return &Cport[index].shared; }

// The backend's part of a port back to closed, its shared part kept.  A
// stranded slot's OVERLAPPED and buffers may still be written by the driver
// that kept its I/O: they are left as they are, and the slot is not opened
// again in this process.
static void reset_port(PortState *p)
{
    p->open = 0;
    p->reading.hEvent = nullptr;
    p->writing.hEvent = nullptr;
    if (p->stranded)
        return;
    const PortShared kept = p->shared;
    *p = PortState{};
    p->shared = kept;
}
static char baudr[MODE_MAX];
static int keep_input_on_open;

void ComportKeepInputOnOpen(int keep) { keep_input_on_open = keep != 0; }

static void set_timeouts(COMMTIMEOUTS *t, int timeout)
{
    DWORD ms = static_cast<DWORD>(timeout);
    if (timeout == 0) {
        // Reads return at once with what has arrived; writes have no limit.
        t->ReadIntervalTimeout = MAXDWORD;
        t->ReadTotalTimeoutMultiplier = 0;
        t->ReadTotalTimeoutConstant = 0;
        t->WriteTotalTimeoutMultiplier = 0;
        t->WriteTotalTimeoutConstant = 0;
        return;
    }
    t->ReadIntervalTimeout = ms;
    t->ReadTotalTimeoutMultiplier = ms;
    t->ReadTotalTimeoutConstant = 0;
    t->WriteTotalTimeoutMultiplier = ms;
    t->WriteTotalTimeoutConstant = 0;
}

// The stops, as events the I/O waits end on: set from the console's control
// thread, which touches nothing else of the module.  A stop cuts the read
// waits until the program takes it; a second stop cuts every wait for good.
// Made with the first open and kept for the life of the process.
static HANDLE volatile read_cut = nullptr;
static HANDLE volatile write_cut = nullptr;

static void make_stop_events(void)
{
    if (read_cut == nullptr)
        read_cut = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (write_cut == nullptr)
        write_cut = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// What the open made of a port: its handle and its two events.
static void release_port(PortState *p)
{
    if (p->reading.hEvent != nullptr)
        (void)CloseHandle(p->reading.hEvent);
    if (p->writing.hEvent != nullptr)
        (void)CloseHandle(p->writing.hEvent);
    reset_port(p);
}

// Every failed step of an open ends here: the system's code kept and the
// step's line printed, then the handle, if any, closed.
static int fail_open(PortState *p, int index, int verbose, int step)
{
    open_step_failed(index, verbose, step, static_cast<int>(GetLastError()));
    if (p->handle != INVALID_HANDLE_VALUE)
        CloseHandle(p->handle);
    release_port(p);
    return 1;
}

// ClearCommError reports each kind once and then clears it; what it reports
// is kept until the port closes or its input is cleared.
static int note_comm_errors(PortState *p, COMSTAT *status)
{
    DWORD errors = 0;
    if (!ClearCommError(p->handle, &errors, status))
        return 0;
    if (errors & CE_BREAK)
        p->faults |= LINE_BREAK;
    if (errors & CE_FRAME)
        p->faults |= LINE_FRAMING;
    if (errors & CE_RXPARITY)
        p->faults |= LINE_PARITY;
    if (errors & CE_OVERRUN)
        p->faults |= LINE_OVERRUN;
    if (errors & CE_RXOVER)
        p->faults |= LINE_BUFFER_OVERRUN;
    return 1;
}

int OpenComport(int index, int baud, int timeout, int verbose)
{
    if (open_refused(index, baud, verbose))
        return 1;
    snprintf(baudr, sizeof baudr, "baud=%d data=8 parity=N stop=1 dtr=off", baud);

    PortState *p = &Cport[index];
    // A second open of an open index would lose the first's handle, which
    // keeps the port from every other program until the process ends: it
    // is closed first.
    if (p->open)
        (void)CloseComport(index);
    if (p->stranded) {
        open_step_failed(index, verbose, OPEN_DEVICE, ERROR_BUSY);
        return 1;
    }
    reset_port(p);
    make_stop_events();
    const DWORD exclusive = 0; // share mode 0: no other handle while this one is open
    p->handle = CreateFileA(port_device(index), GENERIC_READ | GENERIC_WRITE, exclusive, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (p->handle == INVALID_HANDLE_VALUE)
        return fail_open(p, index, verbose, OPEN_DEVICE);
    p->reading.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p->writing.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (p->reading.hEvent == nullptr || p->writing.hEvent == nullptr)
        return fail_open(p, index, verbose, OPEN_DEVICE);
    // Members the mode string does not name stay zero: no XON/XOFF and no
    // CTS or DSR handshaking.
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA(baudr, &dcb))
        return fail_open(p, index, verbose, OPEN_DCB);
    // Windows supports binary mode only, and says a DCB must ask for it;
    // the cleared DCB does not.
    dcb.fBinary = TRUE;
    // RTS off, as DTR is, whatever BuildCommDCBA leaves of it: the mode
    // string names DTR only.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // SetCommState refuses equal XON and XOFF characters even with XON/XOFF
    // off (usbser.sys does, with error 87), and the cleared DCB has both 0.
    if (dcb.XonChar == dcb.XoffChar) {
        dcb.XonChar = DC1;
        dcb.XoffChar = DC3;
    }
    if (!SetCommState(p->handle, &dcb))
        return fail_open(p, index, verbose, OPEN_CFG);
    COMMTIMEOUTS timeouts;
    set_timeouts(&timeouts, timeout);
    if (!SetCommTimeouts(p->handle, &timeouts))
        return fail_open(p, index, verbose, OPEN_TIMEOUTS);
    p->timeout = static_cast<DWORD>(timeout < 0 ? 0 : timeout);
    // Whatever is queued now is left from an earlier run: a late answer the
    // device sent after its program gave up.  Taken as the answer to our
    // first request it would put every exchange out of step; kept, it is
    // read as the answer the device owed.
    if (!keep_input_on_open && !PurgeComm(p->handle, PURGE_RXCLEAR))
        return fail_open(p, index, verbose, OPEN_CFG);
    // Error flags still set from before belong to earlier runs.
    COMSTAT status;
    if (!note_comm_errors(p, &status))
        return fail_open(p, index, verbose, OPEN_CFG);
    p->faults = 0;
    p->open = 1;
    line_opened(index, baud);
    return 0;
}

// The performance counter only moves forward, whatever the system time
// does (the C++ steady clock of the win32-thread runtime reads the system
// time), and counts far finer than GetTickCount, which steps in about
// 15.6 ms and would make the turnarounds measured read low.  Both calls are
// in Windows XP's KERNEL32, and on XP and later they always succeed (their
// documentation says so); the frequency is fixed at boot.
// Windows names no boot: a record from before a restart is bounded by the
// answer limit instead.
int ComportClockBoot(char *text, int size)
{
    if (size > 0)
        text[0] = '\0';
    return 0;
}

long long port_clock_ms(void)
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        (void)QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    (void)QueryPerformanceCounter(&now);
    long long ticks = now.QuadPart;
    long long per_second = frequency.QuadPart;
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

long port_swap_count(volatile long *count, long expected, long wanted)
{
    return InterlockedCompareExchange(count, wanted, expected);
}

// From the console's control thread: only the events are set, so that the
// waits under way end; the main thread ends the I/O itself.
void port_wake_waits(int stops)
{
    if (read_cut != nullptr)
        (void)SetEvent(read_cut);
    if (stops >= 2 && write_cut != nullptr)
        (void)SetEvent(write_cut);
}

// The program has taken the first stop: read waits go on again (until a
// second stop, which may have come meanwhile).
void port_stop_taken(void)
{
    if (read_cut == nullptr)
        return;
    (void)ResetEvent(read_cut);
    if (port_wait_cut(0))
        (void)SetEvent(read_cut);
}

int CloseComport(int index)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return 0;
    // After a second stop nothing more is to reach the device.
    if (ComportStops() >= 2)
        (void)PurgeComm(p->handle, PURGE_TXABORT | PURGE_TXCLEAR);
    int closed = CloseHandle(p->handle) ? 1 : 0;
    release_port(p);
    return closed;
}

// The driver ends every read and write by the port's timeouts; this bound
// only keeps a driver that ignores them from holding the program for ever.
// Timeout 0 puts no timeout on a write, which then has the line's time.
static DWORD io_bound_ms(const PortState *p, int index, DWORD size, int writing)
{
    if (p->timeout == 0 && writing)
        return static_cast<DWORD>(line_write_bound_ms(index, static_cast<int>(size)));
    return size * p->timeout + IO_SLACK_MS;
}

// Collects an I/O that has ended: the bytes moved, or -1 when it failed.
// Windows ends an I/O whose timeouts have passed as a success with the bytes
// moved so far; Wine ends it with ERROR_TIMEOUT.  Either is a timeout, and an
// I/O that our stop or our bound cancelled is no failure either.
static int collect_io(PortState *p, OVERLAPPED *io, int cancelled)
{
    DWORD moved = 0;
    if (GetOverlappedResult(p->handle, io, &moved, FALSE)) {
        p->failed = 0;
        return static_cast<int>(moved);
    }
    DWORD error = GetLastError();
    int ended_well = error == ERROR_TIMEOUT || (error == ERROR_OPERATION_ABORTED && cancelled);
    p->failed = !ended_well;
    return ended_well ? static_cast<int>(moved) : -1;
}

// Nothing promises that a cancelled I/O ends soon: a driver that ignores
// its timeouts may ignore the cancel too.  It has a bound of its own; past
// it the I/O, its OVERLAPPED and the port's buffers stay the driver's, and
// the port is given up as lost.
static int cancelled_io_ended(PortState *p, OVERLAPPED *io)
{
    (void)CancelIo(p->handle);
    if (WaitForSingleObject(io->hEvent, CANCEL_BOUND_MS) == WAIT_OBJECT_0)
        return 1;
    p->stranded = 1;
    p->failed = 1;
    return 0;
}

// The rest of a ReadFile or WriteFile begun on io: one that ended at once
// (started: the bytes were there, or fitted the driver's queue) is
// collected without a wait; one under way is waited for, within bound ms,
// or for cut (a stop), which ends it with CancelIo.  A wait that fails is a
// failure of the I/O, which is cancelled all the same.
static int overlapped_io(PortState *p, OVERLAPPED *io, HANDLE cut, DWORD bound, BOOL started)
{
    if (started)
        return collect_io(p, io, 0);
    if (GetLastError() != ERROR_IO_PENDING) {
        p->failed = 1;
        return -1;
    }
    HANDLE events[2] = {io->hEvent, cut};
    DWORD count = cut != nullptr ? 2 : 1;
    DWORD woke = WaitForMultipleObjects(count, events, FALSE, bound);
    if (woke == WAIT_OBJECT_0)
        return collect_io(p, io, 0);
    int waited = woke == WAIT_TIMEOUT || (woke == WAIT_OBJECT_0 + 1 && count == 2);
    if (!cancelled_io_ended(p, io))
        return -1;
    int moved = collect_io(p, io, 1);
    if (waited)
        return moved;
    p->failed = 1;
    return -1;
}

// A port whose I/O the driver kept past every bound reads and writes
// nothing more.
static PortState *usable_port(int index)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return nullptr;
    p->failed = p->stranded;
    return p->stranded ? nullptr : p;
}

// The bytes go through the port's own buffer, which outlives a read the
// driver does not give back.
int port_read(int index, unsigned char *buf, int size)
{
    PortState *p = usable_port(index);
    if (p == nullptr)
        return -1;
    if (size > IO_BUFFER)
        size = IO_BUFFER;
    // A stop not yet taken: the read ends as if it had timed out, and the
    // caller finds ComportInterrupted set.
    if (port_wait_cut(0))
        return 0;
    DWORD want = static_cast<DWORD>(size);
    BOOL started = ReadFile(p->handle, p->inbound, want, nullptr, &p->reading);
    int got = overlapped_io(p, &p->reading, read_cut, io_bound_ms(p, index, want, 0), started);
    if (got > 0)
        memcpy(buf, p->inbound, static_cast<size_t>(got));
    return got;
}

// A first stop lets a write run to its end: the request on its way goes out
// whole.  A second ends it.  A write longer than the port's buffer goes in
// parts, and ends at the first part cut short.
int port_write(int index, const unsigned char *buf, int size)
{
    PortState *p = usable_port(index);
    if (p == nullptr)
        return -1;
    int done = 0;
    while (done < size) {
        if (port_wait_cut(1))
            return done;
        int part = size - done < IO_BUFFER ? size - done : IO_BUFFER;
        memcpy(p->outbound, buf + done, static_cast<size_t>(part));
        DWORD want = static_cast<DWORD>(part);
        BOOL started = WriteFile(p->handle, p->outbound, want, nullptr, &p->writing);
        int moved =
            overlapped_io(p, &p->writing, write_cut, io_bound_ms(p, index, want, 1), started);
        if (moved < 0)
            return -1;
        done += moved;
        if (moved < part)
            break;
    }
    return done;
}

int ComportFailed(int index) { return Cport[index].failed; }

// A program cannot read an adapter's timer on Windows without the vendor's
// driver interface: it stays unknown.
int ComportAdapterTimerMs(int) { return -1; }

int SetComportTimeout(int index, int timeout)
{
    if (!Cport[index].open)
        return 0;
    COMMTIMEOUTS timeouts;
    set_timeouts(&timeouts, timeout < 0 ? 0 : timeout);
    if (!SetCommTimeouts(Cport[index].handle, &timeouts))
        return 0;
    Cport[index].timeout = static_cast<DWORD>(timeout < 0 ? 0 : timeout);
    return 1;
}

int ComportOtherHolder(int, char *, int) { return 0; }

int ComportLineFaults(int index)
{
    PortState *p = &Cport[index];
    COMSTAT status;
    if (!p->open)
        return 0;
    note_comm_errors(p, &status);
    return p->faults;
}

int ByteReady(int index)
{
    PortState *p = &Cport[index];
    COMSTAT status;
    if (!p->open || !note_comm_errors(p, &status))
        return 0;
    return status.cbInQue != 0 ? 1 : 0;
}

int ClearInput(int index)
{
    PortState *p = &Cport[index];
    COMSTAT status;
    if (!p->open || !PurgeComm(p->handle, PURGE_RXCLEAR))
        return 0;
    note_comm_errors(p, &status);
    p->faults = 0;
    return 1;
}

int IsCTSEnabled(int index)
{
    DWORD status = 0;
    if (!Cport[index].open || !GetCommModemStatus(Cport[index].handle, &status))
        return 0;
    return (status & MS_CTS_ON) ? 1 : 0;
}

static int escape(int index, DWORD function)
{
    if (!Cport[index].open)
        return 0;
    return EscapeCommFunction(Cport[index].handle, function) ? 1 : 0;
}

int SetDTR(int index) { return escape(index, SETDTR); }

int ClrDTR(int index) { return escape(index, CLRDTR); }
