// SPDX-License-Identifier: MIT
#include "faults.h"

#include <cstdlib>

namespace cardemu {

namespace {

// K bytes beyond the count: the count K below the payload's length (at
// least 0), and filler after a payload shorter than K.
std::string with_surplus(const Answer &answer, long surplus)
{
    const std::size_t extra = static_cast<std::size_t>(surplus);
    const std::size_t count = answer.payload.size() > extra ? answer.payload.size() - extra : 0;
    std::string payload = answer.payload;
    payload.resize(count + extra, '#');
    return (answer.ok ? "OK" : "ER") + std::to_string(count) + "\r" + payload;
}

std::string with_count(const Faults &faults, long n, const Answer &answer)
{
    auto forced = faults.count.find(n);
    auto surplus = faults.surplus.find(n);
    if (forced == faults.count.end() && surplus != faults.surplus.end())
        return with_surplus(answer, surplus->second);
    if (forced == faults.count.end())
        return encode(answer);
    std::string payload = answer.payload;
    constexpr std::size_t kMaxPadded = 1 << 20;
    if (forced->second.size() <= 7) {
        std::size_t size = std::strtoul(forced->second.c_str(), nullptr, 10);
        if (size <= kMaxPadded)
            payload.resize(size, '#');
    }
    return (answer.ok ? "OK" : "ER") + forced->second + "\r" + payload;
}

// What the hangup and stall faults send of an answer: its first half, at
// least one byte.
std::string first_half(const std::string &bytes)
{
    return bytes.substr(0, bytes.size() / 2 > 0 ? bytes.size() / 2 : 1);
}

// The lowest bit of bytes[position] flipped, when the fault names n and the
// byte is there.
void flip_named(const std::map<long, long> &flips, long n, std::string *bytes)
{
    auto flip = flips.find(n);
    if (flip != flips.end() && flip->second >= 0 &&
        static_cast<std::size_t>(flip->second) < bytes->size())
        (*bytes)[static_cast<std::size_t>(flip->second)] ^= 1;
}

} // namespace

Request as_received(const Faults &faults, long n, const Request &request)
{
    Request received = request;
    flip_named(faults.flip_in, n, &received.data);
    return received;
}

std::string answer_bytes(const Faults &faults, long n, const Answer &answer)
{
    std::string bytes = with_count(faults, n, answer);
    // The letters go before late and noise are put in front; afterwards the erase would hit those
    // bytes instead.
    if (faults.garble.count(n))
        bytes.erase(0, 2); // the status letters
    if (n == 1)
        bytes = faults.late + bytes;
    return faults.noise + bytes;
}

AnswerPlan plan_answer(const Faults &faults, long n, const std::function<Answer()> &serve)
{
    using Then = AnswerPlan::Then;
    if (faults.silent_from > 0 && n >= faults.silent_from)
        return {"", 0, 0, Then::Silent};
    if (n == faults.babble_at)
        return {"", 0, 0, Then::Babble};
    Answer answer = faults.fail.count(n) ? Answer{false, faults.refusal} : serve();
    // A noisy line on the way out: the count stays, one bit of a byte goes.
    flip_named(faults.flip, n, &answer.payload);
    if (faults.skip.count(n))
        return {"", 0, 0, Then::Serve};
    std::string bytes = answer_bytes(faults, n, answer);
    auto delayed = faults.delay_ms.find(n);
    int delay = delayed == faults.delay_ms.end() ? 0 : delayed->second;
    if (n == faults.hangup_at)
        return {first_half(bytes), delay, faults.slow_ms, Then::HangUp, faults.pace_baud};
    if (n == faults.stall_at)
        return {first_half(bytes), delay, faults.slow_ms, Then::Silent, faults.pace_baud};
    return {bytes, delay, faults.slow_ms, Then::Serve, faults.pace_baud};
}

} // namespace cardemu
