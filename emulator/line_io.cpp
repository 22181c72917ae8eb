// SPDX-License-Identifier: MIT
#include "line_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cardemu {

namespace {

// Handler and waiting code share only this flag; nothing clears it, so once it is set every later
// wait ends at once.
volatile std::sig_atomic_t stop_signal = 0;

void on_signal(int) { stop_signal = 1; }

// The mask from before install_signals blocked the stop signals. ppoll swaps it in atomically, so
// a signal that comes after the flag was checked stays pending and interrupts the ppoll instead of
// being missed.
sigset_t waiting_mask; // the signal mask while blocked in ppoll

} // namespace

bool stop_requested() { return stop_signal != 0; }

bool install_signals()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(s, &action, nullptr) != 0)
            return false;
        sigaddset(&blocked, s);
    }
    // Writing to a broken pipe then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return sigprocmask(SIG_BLOCK, &blocked, &waiting_mask) == 0;
}

bool wait_for(int fd, short events, int ms)
{
    struct pollfd p = {fd, events, 0};
    struct timespec limit = {ms / 1000, (ms % 1000) * 1000000L};
    for (;;) {
        if (stop_requested())
            return false;
        int r = ppoll(&p, 1, ms < 0 ? nullptr : &limit, &waiting_mask);
        // Back to the flag check, which tells a stop signal from another one; the full limit
        // starts again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL)))
            return false;
        // A timeout (r is 0) also ends here as true, so true does not promise that the events
        // came.
        return true;
    }
}

void pause_ms(int ms)
{
    // poll ignores a negative descriptor, which leaves a plain timer that a stop signal cuts
    // short.
    struct pollfd none = {-1, 0, 0};
    struct timespec limit = {ms / 1000, (ms % 1000) * 1000000L};
    ppoll(&none, 1, &limit, &waiting_mask);
}

void wait_until_read(const Line &line)
{
    if (!line.slave.valid())
        return;
    pause_ms(50); // written bytes reach the slave's queue a moment later
    for (int i = 0; i < 200 && !stop_requested(); i++) {
        int waiting = 0;
        if (ioctl(line.slave.get(), FIONREAD, &waiting) != 0 || waiting == 0)
            return;
        pause_ms(10);
    }
}

// How many of a paced text's bytes have left a line at baud (10 bits a
// byte, a start and a stop bit around 8 data bits) after elapsed_us, and
// how long until the next one has.
static std::size_t bytes_sent_by(long long elapsed_us, int baud)
{
    return static_cast<std::size_t>(elapsed_us * baud / 10000000LL);
}

static int ms_until_byte(std::size_t byte, long long elapsed_us, int baud)
{
    long long due_us = (static_cast<long long>(byte) + 1) * 10000000LL / baud;
    long long wait_ms = (due_us - elapsed_us + 999) / 1000;
    return wait_ms < 1 ? 1 : static_cast<int>(wait_ms);
}

// A pause of ms, in slices of kMeanwhileMs with meanwhile between them.
static void pause_meanwhile(int ms, const std::function<void()> &meanwhile)
{
    for (int left = ms; left > 0 && !stop_requested(); left -= kMeanwhileMs) {
        pause_ms(left < kMeanwhileMs ? left : kMeanwhileMs);
        if (meanwhile)
            meanwhile();
    }
}

// Room to write on fd, with meanwhile between slices; false on a stop or a
// failed line.
static bool wait_for_room(int fd, const std::function<void()> &meanwhile)
{
    for (;;) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (!wait_for(fd, POLLOUT, meanwhile ? kMeanwhileMs : -1))
            return false;
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT))
            return true;
        if (meanwhile)
            meanwhile();
    }
}

bool send_bytes(int fd, const std::string &bytes, int slow_ms, int pace_baud,
                const std::function<void()> &meanwhile)
{
    const auto started = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (slow_ms > 0)
            pause_meanwhile(slow_ms, meanwhile);
        if (stop_requested())
            return false;
        std::size_t chunk = slow_ms > 0 ? 1 : bytes.size() - done;
        if (pace_baud > 0) {
            // Each byte goes once a line at that rate would have carried it.
            long long elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
            std::size_t due = bytes_sent_by(elapsed_us, pace_baud);
            if (due <= done) {
                pause_meanwhile(ms_until_byte(done, elapsed_us, pace_baud), meanwhile);
                continue;
            }
            chunk = std::min(chunk, due - done);
        }
        ssize_t n = write(fd, bytes.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (!wait_for_room(fd, meanwhile))
            return false;
    }
    return true;
}

} // namespace cardemu
