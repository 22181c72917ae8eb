// SPDX-License-Identifier: MIT
#include "session.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "escapes.h"
#include "line_io.h"

namespace cardemu {

namespace {

// Idle or pausing, the line is looked at this often for a dead client's
// exclusive mode: a run started right after a killed one opens within a few
// ms.
constexpr int kLineLookMs = 5;

} // namespace

bool Session::serve()
{
    unsigned char chunk[4096];
    while (wait_for(line_.fd.get(), POLLIN, kLineLookMs)) {
        ssize_t n = read(line_.fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EAGAIN)
            release_abandoned_exclusive(line_);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "cardemu: %s: line closed\n", line_.name.c_str());
            return false;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (faults_.pace_baud > 0)
                await_arrival();
            if (auto request = parser_.feed(chunk[i]))
                if (!answer(*request))
                    return stop_requested(); // a send cut short by a stop is a stop
        }
    }
    return stop_requested();
}

// With --pace, a request's bytes come no faster than the line carries them
// (10 bits a byte): each is taken once a line at that rate would have
// delivered it after the one before, the first of a burst as it is read.
// The schedule, not the waking, sets each time, so no oversleep adds up.
void Session::await_arrival()
{
    using Clock = std::chrono::steady_clock;
    const auto byte_time = std::chrono::microseconds(10000000LL / faults_.pace_baud);
    const auto now = Clock::now();
    if (incoming_free_ < now)
        incoming_free_ = now;
    else
        std::this_thread::sleep_until(incoming_free_);
    incoming_free_ += byte_time;
}

// A card busy over a request still lets a killed client's successor open
// the line.
void Session::pause_watching_line(int ms)
{
    for (int left = ms; left > 0 && !stop_requested(); left -= kLineLookMs) {
        pause_ms(left < kLineLookMs ? left : kLineLookMs);
        release_abandoned_exclusive(line_);
    }
}

// A device at the wrong rate or printing a log: bytes without a CR until
// the emulator is stopped.
bool Session::babble()
{
    log_.line('#', "babbling");
    const std::string chunk = "~ boot log 0123456789 ~ ";
    while (send_bytes(line_.fd.get(), chunk, 0, 0, [&] { release_abandoned_exclusive(line_); })) {
        pause_ms(2);
        release_abandoned_exclusive(line_);
    }
    return false;
}

bool Session::answer(const Request &request)
{
    long n = ++requests_;
    log_.line('>', escape(request.raw));
    if (silent_) {
        log_.line('#', "silent");
        return true;
    }
    using Then = AnswerPlan::Then;
    AnswerPlan plan =
        plan_answer(faults_, n, [&] { return server_.handle(as_received(faults_, n, request)); });
    if (plan.then == Then::Babble)
        return babble();
    if (plan.delay_ms > 0)
        pause_watching_line(plan.delay_ms);
    if (!plan.bytes.empty())
        log_.line('<', escape(plan.bytes));
    // Pacing an answer, the card still lets a killed client's successor open
    // the line.
    bool sent = send_bytes(line_.fd.get(), plan.bytes, plan.pace_ms, plan.pace_baud,
                           [&] { release_abandoned_exclusive(line_); });
    switch (plan.then) {
    case Then::Serve: return sent;
    case Then::Silent:
        silent_ = true;
        if (plan.bytes.empty())
            log_.line('#', "silent");
        return sent;
    case Then::HangUp:
        wait_until_read(line_);
        log_.line('#', "hung up");
        hung_up_ = true;
        return false;
    case Then::Babble: break;
    }
    return sent;
}

} // namespace cardemu
