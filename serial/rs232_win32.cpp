// SPDX-License-Identifier: MIT
// Win32 backend of the serial port module (COM ports through KERNEL32).
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "backend.h"
#include "rs232.h"

enum { MODE_MAX = 43, DC1 = 0x11, DC3 = 0x13 };

// Everything the backend keeps of one port, from OpenComport to
// CloseComport.  The handle of a slot that is not open is never used.
struct PortState {
    int open;
    HANDLE handle;
    int failed;
    int faults; // LINE_ bits ClearCommError has reported since the open
};

static PortState Cport[COMPORT_COUNT];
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

// Every failed step of an open ends here: the system's code kept and the
// step's line printed, then the handle, if any, closed.
static int fail_open(PortState *p, int index, int verbose, int step)
{
    open_step_failed(index, verbose, step, static_cast<int>(GetLastError()));
    if (p->handle != INVALID_HANDLE_VALUE)
        CloseHandle(p->handle);
    *p = PortState{};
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
    *p = PortState{};
    const DWORD exclusive = 0;   // share mode 0: no other handle while this one is open
    const DWORD synchronous = 0; // flags 0: no overlapped I/O, each call completes
    p->handle = CreateFileA(comports[index], GENERIC_READ | GENERIC_WRITE, exclusive, nullptr,
                            OPEN_EXISTING, synchronous, nullptr);
    if (p->handle == INVALID_HANDLE_VALUE)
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

// GetTickCount counts from boot and wraps after 49.7 days (XP has no
// GetTickCount64): each wrap seen adds 2^32.  Only used should the
// performance counter fail, which Windows XP and later say it never does.
static long long tick_clock_ms(void)
{
    static DWORD last_tick;
    static long long tick_wraps;
    DWORD now = GetTickCount();
    if (now < last_tick)
        tick_wraps++;
    last_tick = now;
    return (tick_wraps << 32) + static_cast<long long>(now);
}

// The performance counter only moves forward, whatever the system time
// does (the C++ steady clock of the win32-thread runtime reads the system
// time), and counts far finer than GetTickCount, which steps in about
// 15.6 ms and would make the turnarounds measured read low.  Both calls are
// in Windows XP's KERNEL32; the frequency is fixed at boot.
long long port_clock_ms(void)
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0 && !QueryPerformanceFrequency(&frequency))
        frequency.QuadPart = -1;
    LARGE_INTEGER now;
    if (frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now))
        return tick_clock_ms();
    long long ticks = now.QuadPart;
    long long per_second = frequency.QuadPart;
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

// From the console's control thread: a pending ReadFile returns at once when
// its reads are purged; on the second stop the write under way and what is
// queued behind it go too.
void port_wake_waits(int stops)
{
    DWORD purge = stops >= 2 ? PURGE_RXABORT | PURGE_TXABORT | PURGE_TXCLEAR : PURGE_RXABORT;
    for (PortState &p : Cport)
        if (p.open)
            (void)PurgeComm(p.handle, purge);
}

int CloseComport(int index)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return 0;
    int closed = CloseHandle(p->handle) ? 1 : 0;
    *p = PortState{};
    return closed;
}

int port_read(int index, unsigned char *buf, int size)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return -1;
    DWORD got = 0;
    p->failed = !ReadFile(p->handle, buf, static_cast<DWORD>(size), &got, nullptr);
    return p->failed ? -1 : static_cast<int>(got);
}

int port_write(int index, const unsigned char *buf, int size)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return -1;
    DWORD done = 0;
    p->failed = !WriteFile(p->handle, buf, static_cast<DWORD>(size), &done, nullptr);
    return p->failed ? -1 : static_cast<int>(done);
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
    return SetCommTimeouts(Cport[index].handle, &timeouts) ? 1 : 0;
}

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
