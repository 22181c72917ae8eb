// SPDX-License-Identifier: MIT
// The POSIX backend's waits at the edges of their deadlines: a signal that
// comes when the time is up, a write that moves just before it is, bytes
// that trickle past a block's deadline, a hang-up after an interrupted
// read.  A real line cannot be made to hit those edges on purpose, so the
// port's descriptor and the clock are scripted here: the port opens on a
// pseudo-terminal, and from then on its reads, writes and polls and the
// monotonic clock follow the script.
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "pty_fixture.h"
#include "rs232.h"

namespace {

struct ReadStep {
    ssize_t result; // bytes delivered, 0 for a hang-up, -1 with error
    int error = 0;
};

struct WriteStep {
    ssize_t result; // bytes taken, -1 with error
    int error = 0;
};

struct PollStep {
    int advance_ms; // how long the poll takes
    int result;     // 1 ready, 0 timed out, -1 with error
    int error = 0;
};

// What the port's descriptor does, call by call.  A read beyond the script
// finds nothing (EAGAIN), a write beyond it takes everything, and a poll
// beyond it waits its whole timeout and times out.
struct Script {
    bool on = false;
    dev_t device = 0;
    long long now_ms = 1000000;
    std::deque<ReadStep> reads;
    std::deque<WriteStep> writes;
    std::deque<PollStep> polls;
    std::vector<int> poll_timeouts; // as the module asked for them
    std::string written;
};

Script script;

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool is_port(int fd)
{
    struct stat st;
    return script.on && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == script.device;
}

ssize_t scripted_read(void *buf, size_t size)
{
    if (script.reads.empty()) {
        errno = EAGAIN;
        return -1;
    }
    ReadStep step = script.reads.front();
    script.reads.pop_front();
    if (step.result < 0) {
        errno = step.error;
        return -1;
    }
    size_t n = static_cast<size_t>(step.result) < size ? static_cast<size_t>(step.result) : size;
    for (size_t i = 0; i < n; i++)
        static_cast<char *>(buf)[i] = static_cast<char>('a' + i);
    return static_cast<ssize_t>(n);
}

ssize_t scripted_write(const void *buf, size_t size)
{
    ssize_t taken = static_cast<ssize_t>(size);
    if (!script.writes.empty()) {
        WriteStep step = script.writes.front();
        script.writes.pop_front();
        if (step.result < 0) {
            errno = step.error;
            return -1;
        }
        if (step.result < taken)
            taken = step.result;
    }
    script.written.append(static_cast<const char *>(buf), static_cast<size_t>(taken));
    return taken;
}

int scripted_poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    script.poll_timeouts.push_back(timeout_ms);
    for (nfds_t i = 0; i < count; i++)
        fds[i].revents = 0;
    if (script.polls.empty()) {
        // A wait without end would hang the test: it is recorded and ends.
        if (timeout_ms > 0)
            script.now_ms += timeout_ms;
        return 0;
    }
    PollStep step = script.polls.front();
    script.polls.pop_front();
    script.now_ms += step.advance_ms;
    if (step.result < 0) {
        errno = step.error;
        return -1;
    }
    if (step.result > 0)
        fds[0].revents = fds[0].events;
    return step.result;
}

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t size)
{
    using Read = ssize_t (*)(int, void *, size_t);
    static const Read real_read = real<Read>("read");
    return is_port(fd) ? scripted_read(buf, size) : real_read(fd, buf, size);
}

extern "C" ssize_t write(int fd, const void *buf, size_t size)
{
    using Write = ssize_t (*)(int, const void *, size_t);
    static const Write real_write = real<Write>("write");
    return is_port(fd) ? scripted_write(buf, size) : real_write(fd, buf, size);
}

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    using Poll = int (*)(struct pollfd *, nfds_t, int);
    static const Poll real_poll = real<Poll>("poll");
    if (count > 0 && is_port(fds[0].fd))
        return scripted_poll(fds, count, timeout_ms);
    return real_poll(fds, count, timeout_ms);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
    using ClockGettime = int (*)(clockid_t, struct timespec *);
    static const ClockGettime real_clock_gettime = real<ClockGettime>("clock_gettime");
    if (!script.on || clock != CLOCK_MONOTONIC)
        return real_clock_gettime(clock, ts);
    ts->tv_sec = script.now_ms / 1000;
    ts->tv_nsec = (script.now_ms % 1000) * 1000000;
    return 0;
}

namespace {

enum class Call { ReceiveByte, PollComport, SendBuf };

struct WaitCase {
    const char *name;
    Call call;
    int size;    // bytes asked for or sent
    int timeout; // the port's per-byte timeout
    std::vector<ReadStep> reads;
    std::vector<WriteStep> writes;
    std::vector<PollStep> polls;
    int result; // what the call returns
    int failed; // what ComportFailed says then
    long long elapsed_ms;
    std::vector<int> poll_timeouts;
};

const ReadStep kNothing{-1, EAGAIN};
const ReadStep kInterrupted{-1, EINTR};
// A signal that is no stop, ms into the poll.
PollStep signal_at(int ms) { return {ms, -1, EINTR}; }

// A read of one byte waits its timeout; a block of n bytes waits n timeouts
// in all, and once a byte has come, at most one timeout for the next.  A
// write of n bytes waits n timeouts in all.  A signal (not a stop) only
// interrupts a poll: the wait goes on for what is left, and when nothing
// is, looks once more without waiting, never with a negative (endless)
// timeout.
// Laid out as a table: {name, call, size, timeout, reads, writes, polls,
// result, failed, elapsed, poll timeouts}.
// clang-format off
const WaitCase kWaits[] = {
    {"HangUpAfterAnInterruptedRead", Call::ReceiveByte, 1, 100, {kInterrupted, {0}}, {}, {},
     -1, 1, 0, {}},
    {"BytesAfterAnInterruptedRead", Call::PollComport, 4, 100, {kInterrupted, {4}}, {}, {},
     4, 0, 0, {}},
    {"SignalPastTheDeadline", Call::ReceiveByte, 1, 100, {}, {}, {signal_at(130)},
     -1, 0, 130, {100, 0}},
    {"SignalAtTheDeadline", Call::ReceiveByte, 1, 100, {}, {}, {signal_at(100)},
     -1, 0, 100, {100, 0}},
    {"SignalBeforeTheDeadline", Call::ReceiveByte, 1, 100, {}, {}, {signal_at(30)},
     -1, 0, 100, {100, 70}},
    {"SignalPastAWritesDeadline", Call::SendBuf, 2, 10, {}, {{-1, EAGAIN}}, {signal_at(25)},
     0, 0, 25, {20, 0}},
    {"WriteMovesJustBeforeItsDeadline", Call::SendBuf, 4, 10, {}, {{2}, {-1, EAGAIN}},
     {{39, 1}}, 4, 0, 39, {40}},
    {"WriteReadyAtItsDeadlineButStillFull", Call::SendBuf, 4, 10, {},
     {{2}, {-1, EAGAIN}, {-1, EAGAIN}}, {{40, 1}}, 2, 0, 40, {40}},
    {"WriteMovingInStepsEachWithinItsDeadline", Call::SendBuf, 4, 10, {},
     {{1}, {-1, EAGAIN}, {1}, {-1, EAGAIN}, {1}, {-1, EAGAIN}}, {{15, 1}, {15, 1}, {9, 1}},
     4, 0, 39, {40, 25, 10}},
    // The first byte comes late, within the block's time; the next one
    // would be within one timeout of it, but the block's time runs out.
    {"BlockDeadlinePassesWhileBytesTrickle", Call::PollComport, 4, 10,
     {kNothing, {1}, kNothing, {1}}, {}, {{30, 1}, {9, 1}}, 2, 0, 40, {40, 10, 1}},
    {"ABlockWaitsOneTimeoutForTheNextByte", Call::PollComport, 4, 10, {{1}, kNothing}, {},
     {}, 1, 0, 10, {10}},
    {"HangUpInTheMiddleOfABlockAfterASignal", Call::PollComport, 4, 10,
     {{1}, kNothing, kInterrupted, {0}}, {}, {{5, 1}}, 1, 1, 5, {10}},
};
// clang-format on

class Waits : public PtyFixture, public ::testing::WithParamInterface<WaitCase> {
protected:
    void SetUp() override
    {
        PtyFixture::SetUp();
        link_port(0);
        ASSERT_EQ(open_port(0, 115200, GetParam().timeout), 0);
        struct stat st;
        ASSERT_EQ(stat(slave_name.c_str(), &st), 0);
        script = Script{};
        script.device = st.st_rdev;
        const WaitCase &c = GetParam();
        script.reads.assign(c.reads.begin(), c.reads.end());
        script.writes.assign(c.writes.begin(), c.writes.end());
        script.polls.assign(c.polls.begin(), c.polls.end());
        script.on = true;
    }

    void TearDown() override
    {
        script.on = false;
        PtyFixture::TearDown();
    }
};

TEST_P(Waits, EndAsTheirDeadlinesSay)
{
    const WaitCase &c = GetParam();
    const std::string sent(static_cast<size_t>(c.size), 'w');
    unsigned char buf[16] = {};
    long long started = script.now_ms;
    int result = -2;
    switch (c.call) {
    case Call::ReceiveByte: result = ReceiveByte(0); break;
    case Call::PollComport: result = PollComport(0, buf, c.size); break;
    case Call::SendBuf:
        result = SendBuf(0, reinterpret_cast<const unsigned char *>(sent.data()), c.size);
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ComportFailed(0), c.failed);
    EXPECT_EQ(script.now_ms - started, c.elapsed_ms);
    EXPECT_EQ(script.poll_timeouts, c.poll_timeouts);
    EXPECT_TRUE(script.reads.empty() && script.writes.empty() && script.polls.empty())
        << "the script was not played to its end";
    if (c.call == Call::SendBuf) {
        EXPECT_EQ(script.written, sent.substr(0, static_cast<size_t>(c.result > 0 ? c.result : 0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Posix, Waits, ::testing::ValuesIn(kWaits),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
