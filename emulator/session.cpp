#include "session.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

#include "escapes.h"
#include "line_io.h"

namespace cardemu {

namespace {

// What the hangup and stall faults send of an answer: its first half, at
// least one byte.
std::string first_half(const std::string &bytes)
{
    return bytes.substr(0, bytes.size() / 2 > 0 ? bytes.size() / 2 : 1);
}

} // namespace

bool Session::serve()
{
    unsigned char chunk[4096];
    while (wait_for(line_.fd.get(), POLLIN, -1)) {
        ssize_t n = read(line_.fd.get(), chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "cardemu: %s: line closed\n", line_.name.c_str());
            return false;
        }
        for (ssize_t i = 0; i < n; i++)
            if (auto request = parser_.feed(chunk[i]))
                if (!answer(*request))
                    return stop_requested(); // a send cut short by a stop is a stop
    }
    return stop_requested();
}

// A device at the wrong rate or printing a log: bytes without a CR until
// the emulator is stopped.
bool Session::babble()
{
    log_.line('#', "babbling");
    const std::string chunk = "~ boot log 0123456789 ~ ";
    while (send_bytes(line_.fd.get(), chunk, 0))
        pause_ms(2);
    return false;
}

bool Session::answer(const Request &request)
{
    long n = ++requests_;
    log_.line('>', escape(request.raw));
    if (silent_ || (faults_.silent_from > 0 && n >= faults_.silent_from)) {
        log_.line('#', "silent");
        return true;
    }
    Answer answer =
        faults_.fail.count(n) ? Answer{false, "injected failure"} : server_.handle(request);
    std::string bytes = answer_bytes(faults_, n, answer);
    if (n == faults_.babble_at)
        return babble();
    if (n == faults_.hangup_at) {
        bytes = first_half(bytes);
        send_bytes(line_.fd.get(), bytes, faults_.slow_ms);
        wait_until_read(line_);
        log_.line('<', escape(bytes));
        log_.line('#', "hung up");
        hung_up_ = true;
        return false;
    }
    if (n == faults_.stall_at) {
        bytes = first_half(bytes);
        silent_ = true;
    }
    log_.line('<', escape(bytes));
    return send_bytes(line_.fd.get(), bytes, faults_.slow_ms);
}

} // namespace cardemu
