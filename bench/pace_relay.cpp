// SPDX-License-Identifier: MIT
// pace_relay: joins two pseudo-terminals as one serial line at a given rate.
// A pseudo-terminal moves bytes at memory speed whatever rate is set, so the
// relay delivers each byte, in each direction, no sooner than 10 bit times
// (start, 8 data, stop) after the one before it.
//
//   pace_relay --baud RATE [--link-a PATH] [--link-b PATH] [--adapter-latency MS]
//
// prints the two slave paths (A, then B) and relays until SIGINT or SIGTERM.
// A is the computer's side, B the device's.  --adapter-latency puts a model
// of a USB serial adapter on the computer's side: bytes from the device are
// held until a USB packet's 62 data bytes have gathered, or until MS
// milliseconds have passed since the first of them arrived (the adapter's
// latency timer; FTDI chips default to 16 ms).  0 is an ideal UART.
// Like a UART's driver, it holds at most kQueueMax bytes not yet on the wire
// and reads no more until they have gone, so a writer that streams cannot get
// seconds ahead of the line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "line.h"

namespace {

// A killed client's exclusive mode is looked for this often: the slave held
// open here would otherwise keep it on for good, and lock out every later
// client.
constexpr long long kExclusiveLookNs = 5000000;

constexpr std::size_t kQueueMax = 4096;
constexpr std::size_t kUsbPacketData = 62; // a 64-byte FTDI packet less its 2 status bytes

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

long long now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct End {
    int master = -1;
    int slave = -1; // held so the line survives its user closing it
    std::string name;
};

bool open_end(End *end)
{
    end->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (end->master < 0 || grantpt(end->master) != 0 || unlockpt(end->master) != 0)
        return false;
    char name[128];
    if (ptsname_r(end->master, name, sizeof name) != 0)
        return false;
    end->name = name;
    end->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tio;
    if (end->slave < 0 || tcgetattr(end->slave, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    return tcsetattr(end->slave, TCSANOW, &tio) == 0;
}

// One direction of the line: bytes wait here until their delivery time.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<std::pair<long long, unsigned char>> queue; // delivery time, byte
    long long line_free = 0;  // when the last queued byte has left the wire
    long long latency_ns = 0; // the adapter's latency timer; 0: no adapter

    // Bytes that have come off the wire into the adapter, with their times.
    std::deque<std::pair<long long, unsigned char>> adapter;

    void take(long long byte_ns)
    {
        unsigned char chunk[kQueueMax];
        ssize_t n = read(from, chunk, kQueueMax - queue.size());
        long long t = now_ns();
        for (ssize_t i = 0; i < n; i++) {
            line_free = (line_free > t ? line_free : t) + byte_ns;
            queue.emplace_back(line_free, chunk[i]);
        }
    }

    // Writes the bytes that are due and that the far end takes; returns ns
    // until the next due byte, or -1 when nothing waits.
    long long deliver()
    {
        long long t = now_ns();
        if (latency_ns > 0)
            return deliver_through_adapter(t);
        std::size_t n = 0;
        while (n < queue.size() && queue[n].first <= t && n < kQueueMax)
            n++;
        long long retry = write_out(&queue, n);
        if (retry >= 0)
            return retry;
        return queue.empty() ? -1 : queue.front().first - t;
    }

    // The adapter sends a packet once it is full, or all it holds once the
    // first byte it holds has waited the latency timer out.
    long long deliver_through_adapter(long long t)
    {
        while (!queue.empty() && queue.front().first <= t && adapter.size() < kQueueMax) {
            adapter.push_back(queue.front());
            queue.pop_front();
        }
        for (;;) {
            std::size_t n = 0;
            if (adapter.size() >= kUsbPacketData)
                n = kUsbPacketData;
            else if (!adapter.empty() && adapter.front().first + latency_ns <= t)
                n = adapter.size();
            if (n == 0)
                break;
            long long retry = write_out(&adapter, n);
            if (retry >= 0)
                return retry;
        }
        long long wait = queue.empty() ? -1 : queue.front().first - t;
        if (!adapter.empty()) {
            long long timer = adapter.front().first + latency_ns - t;
            if (wait < 0 || timer < wait)
                wait = timer;
        }
        return wait;
    }

    // Writes the first n bytes of from to the far end; -1 when they all went,
    // otherwise ns until the next try.  Bytes the far end cannot take yet
    // stay queued, so the relay never blocks on a reader that has stopped
    // reading.
    long long write_out(std::deque<std::pair<long long, unsigned char>> *from_queue, std::size_t n)
    {
        if (n == 0)
            return -1;
        unsigned char out[kQueueMax];
        for (std::size_t i = 0; i < n; i++)
            out[i] = (*from_queue)[i].second;
        ssize_t w = write(to, out, n);
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return 1000000;
        if (w > 0)
            from_queue->erase(from_queue->begin(), from_queue->begin() + w);
        if (w < static_cast<ssize_t>(n))
            return 1000000; // the far end is full: try again in a millisecond
        return -1;
    }
};

} // namespace

int main(int argc, char **argv)
{
    long baud = 0;
    double latency_ms = 0;
    std::string link_a, link_b;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--baud")
            baud = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--link-a")
            link_a = argv[i + 1];
        else if (option == "--link-b")
            link_b = argv[i + 1];
        else if (option == "--adapter-latency")
            latency_ms = std::strtod(argv[i + 1], nullptr);
    }
    if (baud <= 0) {
        std::fprintf(stderr, "usage: pace_relay --baud RATE [--link-a PATH] [--link-b PATH]"
                             " [--adapter-latency MS]\n");
        return 1;
    }
    // Wake-ups on time matter more here than the power the default slack saves.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    End a, b;
    if (!open_end(&a) || !open_end(&b)) {
        std::fprintf(stderr, "pace_relay: %s\n", std::strerror(errno));
        return 1;
    }
    for (auto [link, end] : {std::pair{link_a, &a}, std::pair{link_b, &b}}) {
        if (link.empty())
            continue;
        unlink(link.c_str());
        if (symlink(end->name.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "pace_relay: %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("%s\n%s\n", a.name.c_str(), b.name.c_str());
    std::fflush(stdout);

    const long long byte_ns = 10LL * 1000000000LL / baud;
    Direction ab, ba;
    ab.from = ba.to = a.master;
    ab.to = ba.from = b.master;
    ba.latency_ns = static_cast<long long>(latency_ms * 1e6);
    while (!stop) {
        long long wait_ab = ab.deliver();
        long long wait_ba = ba.deliver();
        cardemu::release_abandoned_exclusive(a.slave);
        cardemu::release_abandoned_exclusive(b.slave);
        long long wait = kExclusiveLookNs;
        for (long long w : {wait_ab, wait_ba})
            if (w >= 0 && (wait < 0 || w < wait))
                wait = w;
        struct pollfd p[2] = {{ab.queue.size() < kQueueMax ? a.master : -1, POLLIN, 0},
                              {ba.queue.size() < kQueueMax ? b.master : -1, POLLIN, 0}};
        struct timespec limit = {wait / 1000000000LL, wait % 1000000000LL};
        if (ppoll(p, 2, wait < 0 ? nullptr : &limit, nullptr) < 0 && errno != EINTR)
            break;
        if (p[0].revents & POLLIN)
            ab.take(byte_ns);
        if (p[1].revents & POLLIN)
            ba.take(byte_ns);
    }
    for (const std::string &link : {link_a, link_b})
        if (!link.empty())
            unlink(link.c_str());
    return 0;
}
