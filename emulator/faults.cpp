#include "faults.h"

#include <cstdlib>

namespace cardemu {

namespace {

std::string with_count(const Faults &faults, long n, const Answer &answer)
{
    auto forced = faults.count.find(n);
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

} // namespace

std::string answer_bytes(const Faults &faults, long n, const Answer &answer)
{
    std::string bytes = with_count(faults, n, answer);
    if (faults.garble.count(n))
        bytes.erase(0, 2); // the status letters
    if (n == 1)
        bytes = faults.late + bytes;
    return faults.noise + bytes;
}

} // namespace cardemu
