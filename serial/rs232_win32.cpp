// Win32 backend of the serial port module (COM ports through KERNEL32).
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "backend.h"
#include "rs232.h"

enum { MODE_MAX = 43, DC1 = 0x11, DC3 = 0x13 };

static HANDLE Cport[COMPORT_COUNT];
static int port_failed[COMPORT_COUNT];
static char baudr[MODE_MAX];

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

static int fail_open(int index, int verbose, const char *message)
{
    port_say(verbose, message);
    CloseHandle(Cport[index]);
    return 1;
}

int OpenComport(int index, int baud, int timeout, int verbose)
{
    if (open_refused(index, baud, verbose))
        return 1;
    snprintf(baudr, sizeof baudr, "baud=%d data=8 parity=N stop=1 dtr=off", baud);

    const DWORD exclusive = 0;   // share mode 0: no other handle while this one is open
    const DWORD synchronous = 0; // flags 0: no overlapped I/O, each call completes
    Cport[index] = CreateFileA(comports[index], GENERIC_READ | GENERIC_WRITE, exclusive,
                               nullptr, OPEN_EXISTING, synchronous, nullptr);
    if (Cport[index] == INVALID_HANDLE_VALUE) {
        port_say(verbose, "unable to open comport");
        return 1;
    }
    // Members the mode string does not name stay zero: no XON/XOFF and no
    // CTS or DSR handshaking.
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA(baudr, &dcb))
        return fail_open(index, verbose, "unable to set comport dcb settings");
    // SetCommState refuses equal XON and XOFF characters even with XON/XOFF
    // off (usbser.sys does, with error 87), and the cleared DCB has both 0.
    if (dcb.XonChar == dcb.XoffChar) {
        dcb.XonChar = DC1;
        dcb.XoffChar = DC3;
    }
    if (!SetCommState(Cport[index], &dcb))
        return fail_open(index, verbose, "unable to set comport cfg settings");
    COMMTIMEOUTS timeouts;
    set_timeouts(&timeouts, timeout);
    if (!SetCommTimeouts(Cport[index], &timeouts))
        return fail_open(index, verbose, "unable to set comport time-out settings");
    // Whatever is queued now is left from an earlier run: a late answer the
    // device sent after its program gave up.  Taken as the answer to our
    // first request it would put every exchange out of step.
    if (!PurgeComm(Cport[index], PURGE_RXCLEAR))
        return fail_open(index, verbose, "unable to set comport cfg settings");
    port_failed[index] = 0;
    line_opened(index, baud);
    return 0;
}

// GetTickCount64 counts from boot; the C++ steady clock of the win32-thread
// runtime reads the system time, which the user or the time service may set
// back or forward in the middle of a transfer.
long long port_clock_ms(void) { return static_cast<long long>(GetTickCount64()); }

int CloseComport(int index) { return CloseHandle(Cport[index]) ? 1 : 0; }

int port_read(int index, unsigned char *buf, int size)
{
    DWORD got = 0;
    port_failed[index] = !ReadFile(Cport[index], buf, static_cast<DWORD>(size), &got, nullptr);
    return port_failed[index] ? -1 : static_cast<int>(got);
}

int port_write(int index, const unsigned char *buf, int size)
{
    DWORD done = 0;
    port_failed[index] = !WriteFile(Cport[index], buf, static_cast<DWORD>(size), &done, nullptr);
    return port_failed[index] ? -1 : static_cast<int>(done);
}

int ComportFailed(int index) { return port_failed[index]; }

int ByteReady(int index)
{
    COMSTAT status;
    DWORD errors;
    if (!ClearCommError(Cport[index], &errors, &status))
        return 0;
    return status.cbInQue != 0 ? 1 : 0;
}

int ClearInput(int index) { return PurgeComm(Cport[index], PURGE_RXCLEAR) ? 1 : 0; }

int IsCTSEnabled(int index)
{
    DWORD status = 0;
    if (!GetCommModemStatus(Cport[index], &status))
        return 0;
    return (status & MS_CTS_ON) ? 1 : 0;
}

int SetDTR(int index) { return EscapeCommFunction(Cport[index], SETDTR) ? 1 : 0; }

int ClrDTR(int index) { return EscapeCommFunction(Cport[index], CLRDTR) ? 1 : 0; }
