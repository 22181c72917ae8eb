// SPDX-License-Identifier: MIT
// POSIX backend of the serial port module (Linux terminals).
//
// The line is opened non-blocking and every transfer waits with poll, so the
// per-byte timeouts of the module hold to the millisecond.  A read returns
// as soon as one byte is there: reads try the descriptor first and only poll
// when it has nothing, which keeps a busy line at one system call per byte.
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "backend.h"
#include "posix_port_holder.h"
#include "posix_adapter_timer.h"
#include "posix_device_key.h"
#include "posix_line_faults.h"
#include "posix_low_latency.h"
#include "posix_speed.h"
#include "posix_system_files.h"
#include "rs232.h"

// Everything the backend keeps of one port, from OpenComport to
// CloseComport.  A slot that is not open is never handed to the system, so
// a stale descriptor number cannot reach another file.
struct PortState {
    PortShared shared; // kept across opens: the clock, the last open's error
    int open;
    int fd;
    int timeout;
    int failed;
    // What the open changed on the terminal, so that the next program finds
    // the line as this one found it.
    LineSettings found_settings;
    int settings_saved;
    SerialFlags found_flags;
    int exclusive_ours; // TIOCEXCL was set by this program, not found set
    int line_ours;      // the lock is held: the line may be changed and put back
    LineCounts fault_baseline;
    int adapter_timer_ms; // as posix_adapter_timer_ms found it at open
};

static PortState Cport[PORT_SLOTS];

PortShared *port_shared(int index) { return &Cport[index].shared; }

// The backend's part of a port back to closed, its shared part kept.
static void reset_port(PortState *p)
{
    const PortShared kept = p->shared;
    *p = PortState{};
    p->shared = kept;
}

// A second is what a loaded machine may take to schedule the far end that
// turns a dead client's mode off; a port truly held is told as busy after it.
enum { EXCLUSIVE_RETRY_MS = 1000, EXCLUSIVE_POLL_MS = 5 };
static int keep_input_on_open;

void ComportKeepInputOnOpen(int keep) { keep_input_on_open = keep != 0; }

long long port_clock_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int ComportClockBoot(char *text, int size)
{
    if (size <= 0)
        return 0;
    posix_first_line("/proc/sys/kernel/random/boot_id", text, static_cast<size_t>(size));
    return text[0] != '\0';
}

// A stop writes a byte here from its handler, so that a poll that began
// just after the stops were looked at still ends at once.  Made with the
// first open and kept for the life of the process; without it (the pipe
// could not be made) a stop that comes just before a poll is seen when that
// poll ends.
static int wake_pipe[2] = {-1, -1};

static void make_wake_pipe(void)
{
    if (wake_pipe[0] >= 0)
        return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    wake_pipe[1] = fds[1];
    wake_pipe[0] = fds[0];
}

// Only what is safe in a signal handler: one write, errno kept.
void port_wake_waits(int)
{
    int fd = wake_pipe[1];
    if (fd < 0)
        return;
    int saved = errno;
    const char byte = 0;
    (void)!write(fd, &byte, 1);
    errno = saved;
}

// Each wait looks at the stops before it polls: nothing to undo.
void port_stop_taken(void) {}

static void empty_wake_pipe(void)
{
    char bytes[64];
    while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

// Waits up to ms (forever when negative) for events on fd.
// Returns 1 when ready, 0 on timeout, -1 when the device reports an error.
static int wait_for(int fd, short events, long long ms)
{
    const int writing = (events & POLLOUT) != 0;
    long long deadline = port_clock_ms() + ms;
    for (;;) {
        // A stop: the wait ends as if it had timed out, and the caller finds
        // ComportInterrupted set.  Looked at before each poll; a stop that
        // comes after this look wakes the poll through the pipe.
        if (port_wait_cut(writing))
            return 0;
        struct pollfd p[2] = {{fd, events, 0}, {wake_pipe[0], POLLIN, 0}};
        nfds_t count = wake_pipe[0] >= 0 ? 2 : 1;
        long long left = ms < 0 ? -1 : deadline - port_clock_ms();
        if (ms >= 0 && left < 0)
            left = 0;
        int r = poll(p, count, static_cast<int>(left));
        if (r < 0 && errno != EINTR)
            return -1;
        if (count == 2 && (p[1].revents & POLLIN))
            empty_wake_pipe();
        if (r > 0 && p[0].revents != 0) {
            // A hung-up line still polls readable; the read that follows
            // reports it, so only a pure error counts here.
            if (p[0].revents & (events | POLLHUP))
                return 1;
            return -1;
        }
        if (r == 0)
            return 0;
    }
}

// Lock-free on every target this builds for, and so safe in a handler.
long port_swap_count(volatile long *count, long expected, long wanted)
{
    (void)__atomic_compare_exchange_n(count, &expected, wanted, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST);
    return expected;
}

// One read with the module's timeouts: ends when size bytes have arrived,
// when timeout * size ms have passed in all, or when timeout ms pass between
// two bytes; timeout 0 takes what is already there.  A failure after some
// bytes returns those bytes, with ComportFailed already saying 1.
int port_read(int index, unsigned char *buf, int size)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return -1;
    int fd = p->fd;
    int timeout = p->timeout;
    long long deadline = port_clock_ms() + static_cast<long long>(timeout) * size;
    int got = 0;
    p->failed = 0;
    while (got < size) {
        ssize_t r = read(fd, buf + got, static_cast<size_t>(size - got));
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        // With VMIN 1 an empty line gives EAGAIN; 0 bytes means hung up.
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || errno != EAGAIN) {
            p->failed = 1;
            return got > 0 ? got : -1;
        }
        if (timeout == 0)
            break;
        long long left = deadline - port_clock_ms();
        if (got > 0 && left > timeout)
            left = timeout;
        if (left <= 0)
            break;
        int w = wait_for(fd, POLLIN, left);
        if (w == 0)
            break;
        if (w < 0) {
            p->failed = 1;
            return got > 0 ? got : -1;
        }
    }
    return got;
}

// One write with the module's timeout: gives up after timeout * size ms
// (for timeout 0, once the line has had time for the bytes).  Returns the
// bytes written, -1 on failure.
int port_write(int index, const unsigned char *buf, int size)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return -1;
    int fd = p->fd;
    int timeout = p->timeout;
    long long limit =
        timeout == 0 ? line_write_bound_ms(index, size) : static_cast<long long>(timeout) * size;
    long long deadline = port_clock_ms() + limit;
    int done = 0;
    p->failed = 0;
    while (done < size) {
        ssize_t r = write(fd, buf + done, static_cast<size_t>(size - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || errno != EAGAIN) {
            p->failed = 1;
            return -1;
        }
        long long left = deadline - port_clock_ms();
        if (left <= 0)
            break;
        int w = wait_for(fd, POLLOUT, left);
        if (w == 0)
            break;
        if (w < 0) {
            p->failed = 1;
            return -1;
        }
    }
    return done;
}

// A pseudo-terminal or a plain UART without modem lines refuses these calls;
// the line works without them.
static int modem_lines_absent(void) { return errno == ENOTTY || errno == EINVAL; }

// The open step that failed (OPEN_DCB, OPEN_CFG) with errno set, or 0.
static int configure_line(int fd, int baud)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return OPEN_DCB;
    // Raw 8N1: no echo, no line-end translation, no signals, no XON/XOFF, no
    // RTS/CTS; CLOCAL so that nothing waits for carrier.
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1 makes an empty non-blocking read EAGAIN, so a read of 0 bytes
    // can only mean a line that has hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0 || posix_set_speed(fd, baud) != 0)
        return OPEN_CFG;
    // A UART that cannot make the rate (a 16550 on a 1.8432 MHz clock beyond
    // 115200) reports the rate it fell back to: refuse it rather than run
    // the line at a rate the device does not expect.
    int speed = posix_get_speed(fd);
    if (speed < 0)
        return OPEN_CFG;
    if (speed != baud) {
        errno = EINVAL;
        return OPEN_CFG;
    }
    return 0;
}

// Undoes an open, whole or in part: the driver's flags and the terminal's
// settings as found, our exclusive mode off, then the descriptor closed.
// Unsent output is discarded first when asked (a failed line, a second
// stop): a line that does not drain would hold close for up to 30 seconds.
static int release_line(PortState *p, int discard_output)
{
    if (discard_output)
        (void)tcflush(p->fd, TCOFLUSH);
    posix_restore_serial_flags(p->fd, &p->found_flags);
    if (p->settings_saved)
        (void)posix_restore_settings(p->fd, &p->found_settings);
    // Exclusive mode belongs to the terminal, not to this descriptor: left
    // on, it would lock out the next user.  Found on, it is another
    // holder's and stays.
    if (p->exclusive_ours)
        (void)ioctl(p->fd, TIOCNXCL);
    int closed = close(p->fd) == 0 ? 1 : 0;
    reset_port(p);
    return closed;
}

// Every failed step of an open ends here: the code kept and the step's line
// printed, then whatever the open had done undone.
static int fail_open(PortState *p, int index, int verbose, int step, int code)
{
    open_step_failed(index, verbose, step, code);
    // Refused as busy, the line is another run's: nothing of it is touched
    // (no flush, no modem lines, no settings), the descriptor only closed.
    if (p->fd >= 0 && p->line_ours)
        release_line(p, 1);
    else if (p->fd >= 0)
        (void)close(p->fd);
    reset_port(p);
    return 1;
}

// Exclusive like Win32 share mode 0: TIOCEXCL does not stop root, the lock
// stops every program that also takes it, and a TIOCEXCL found set is
// another holder's, refused as busy.  A lock held elsewhere must not be
// undone, so TIOCEXCL is only touched once the lock is ours.
static int try_exclusive(PortState *p)
{
    if (flock(p->fd, LOCK_EX | LOCK_NB) != 0)
        return -1;
    // Found on, exclusive mode is another holder's, which root could open
    // past: that holder would read our answers.
    int found_on = 0;
    if (ioctl(p->fd, TIOCGEXCL, &found_on) != 0)
        found_on = 0;
    if (found_on) {
        (void)flock(p->fd, LOCK_UN);
        errno = EBUSY;
        return -1;
    }
    p->line_ours = 1;
    if (ioctl(p->fd, TIOCEXCL) != 0)
        return -1;
    p->exclusive_ours = 1;
    return 0;
}

// A program that has just ended (killed, or still closing) may hold the
// lock, or have left the mode on, for a moment longer: the kernel lets go of
// a dead process's descriptors after its parent has seen it end, and the far
// end of a pseudo-terminal turns off a dead client's mode once its lock is
// gone.  Looked at again for a little while before the port counts as busy.
static int take_exclusive(PortState *p)
{
    const long long until = port_clock_ms() + EXCLUSIVE_RETRY_MS;
    for (;;) {
        if (try_exclusive(p) == 0)
            return 0;
        int why = errno;
        if ((why != EWOULDBLOCK && why != EBUSY) || port_clock_ms() >= until) {
            errno = why;
            return -1;
        }
        struct timespec nap = {0, EXCLUSIVE_POLL_MS * 1000000L};
        (void)nanosleep(&nap, nullptr);
    }
}

// The device itself.  Exclusive mode a run left on refuses open() with
// EBUSY to all but root until the far end or the kernel turns it off, which
// for a run just killed is a moment away: looked at again for as long as
// the lock is.
static int open_device(const char *device)
{
    const long long until = port_clock_ms() + EXCLUSIVE_RETRY_MS;
    for (;;) {
        // O_NOCTTY: a session leader would get SIGHUP when the device goes.
        // O_NONBLOCK: do not wait for carrier.
        int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != EBUSY || port_clock_ms() >= until)
            return fd;
        struct timespec nap = {0, EXCLUSIVE_POLL_MS * 1000000L};
        (void)nanosleep(&nap, nullptr);
    }
}

int OpenComport(int index, int baud, int timeout, int verbose)
{
    if (open_refused(index, baud, verbose))
        return 1;
    make_wake_pipe();
    PortState *p = &Cport[index];
    // A second open of an open index would lose the first's descriptor (and
    // with it the lock and the settings to restore): it is closed first.
    if (p->open)
        (void)CloseComport(index);
    reset_port(p);
    p->fd = open_device(port_device(index));
    if (p->fd < 0)
        return fail_open(p, index, verbose, OPEN_DEVICE, errno);
    // A lock held elsewhere reads EWOULDBLOCK, whose text ("Resource
    // temporarily unavailable") would mislead: the port is busy.
    if (take_exclusive(p) != 0)
        return fail_open(p, index, verbose, OPEN_DEVICE, errno == EWOULDBLOCK ? EBUSY : errno);
    // Drive DTR and RTS off at once, as the Win32 DCB does: boards wire them
    // to their reset and boot pins, and with DTR off and RTS on the common
    // auto-reset circuit holds the chip in reset.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(p->fd, TIOCMBIC, &lines) != 0 && !modem_lines_absent())
        return fail_open(p, index, verbose, OPEN_CFG, errno);
    if (posix_save_settings(p->fd, &p->found_settings) != 0)
        return fail_open(p, index, verbose, OPEN_DCB, errno);
    p->settings_saved = 1;
    posix_request_low_latency(p->fd, &p->found_flags);
    int step = configure_line(p->fd, baud);
    if (step != 0)
        return fail_open(p, index, verbose, step, errno);
    // Whatever is queued now is left from an earlier run: a late answer the
    // device sent after its program gave up.  Taken as the answer to our
    // first request it would put every exchange out of step; kept, it is
    // read as the answer the device owed.
    if (!keep_input_on_open && tcflush(p->fd, TCIFLUSH) != 0)
        return fail_open(p, index, verbose, OPEN_CFG, errno);
    // Faults counted before now belong to earlier runs.
    posix_read_line_counts(p->fd, &p->fault_baseline);
    // Read once low latency has been asked for: ftdi_sio then shows 1 ms.
    p->adapter_timer_ms = posix_adapter_timer_ms(p->fd);
    p->timeout = timeout < 0 ? 0 : timeout;
    p->open = 1;
    line_opened(index, baud);
    return 0;
}

int CloseComport(int index)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return 0;
    // After a second stop nothing more is to reach the device, and close
    // would wait for queued output to drain.
    return release_line(p, p->failed || ComportStops() >= 2);
}

int ComportFailed(int index) { return Cport[index].failed; }

int ComportOtherHolder(int index, char *text, int size)
{
    if (!index_in_table(index, 0) || size <= 0)
        return 0;
    return posix_port_holder(port_device(index), text, static_cast<size_t>(size));
}

int ComportDeviceKey(int index, char *key, int key_size, char *instance, int instance_size)
{
    if (!index_in_table(index, 0) || !Cport[index].open || key_size <= 0 || instance_size <= 0)
        return 0;
    return posix_device_key(Cport[index].fd, key, static_cast<size_t>(key_size), instance,
                            static_cast<size_t>(instance_size));
}

int ComportAdapterTimerMs(int index)
{
    if (!Cport[index].open)
        return -1;
    return Cport[index].adapter_timer_ms;
}

int SetComportTimeout(int index, int timeout)
{
    if (!Cport[index].open)
        return 0;
    Cport[index].timeout = timeout < 0 ? 0 : timeout;
    return 1;
}

int ComportLineFaults(int index)
{
    PortState *p = &Cport[index];
    if (!p->open)
        return 0;
    return posix_line_faults_since(p->fd, &p->fault_baseline);
}

int ByteReady(int index)
{
    int waiting = 0;
    if (!Cport[index].open || ioctl(Cport[index].fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting > 0 ? 1 : 0;
}

int ClearInput(int index)
{
    PortState *p = &Cport[index];
    if (!p->open || tcflush(p->fd, TCIFLUSH) != 0)
        return 0;
    posix_read_line_counts(p->fd, &p->fault_baseline);
    return 1;
}

int IsCTSEnabled(int index)
{
    int lines = 0;
    if (!Cport[index].open || ioctl(Cport[index].fd, TIOCMGET, &lines) != 0)
        return 0;
    return (lines & TIOCM_CTS) ? 1 : 0;
}

static int modem_line(int index, unsigned long request)
{
    int dtr = TIOCM_DTR;
    if (!Cport[index].open)
        return 0;
    return ioctl(Cport[index].fd, request, &dtr) == 0 ? 1 : 0;
}

int SetDTR(int index) { return modem_line(index, TIOCMBIS); }

int ClrDTR(int index) { return modem_line(index, TIOCMBIC); }
