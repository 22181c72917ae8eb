// SPDX-License-Identifier: MIT
// Splits the byte stream of a serial line into card-server requests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cardemu {

inline constexpr std::size_t kMaxArgument = 1024; // longer arguments are refused
inline constexpr std::size_t kMaxBlock = 512;     // largest put-data block accepted
inline constexpr std::size_t kMaxSwallow = 65536; // larger counts are not read as data

struct Request {
    char command = 0;          // the letter after 'A'
    bool has_argument = false; // a space followed the letter
    std::string argument;
    std::string data;  // the raw bytes of a put-data request
    std::string raw;   // every byte of the request as it arrived
    std::string error; // set when the request is refused as it stands
};

// The value of a count argument: all decimal digits, at most nine of them.
std::optional<std::size_t> parse_count(const std::string &text);

// Fed one byte at a time; hands out a request when its last byte arrives.
// Bytes before an 'A' are noise and skipped, so one stray byte never shifts
// the answers.  A put-data request with a count above kMaxBlock still has its
// bytes read (up to kMaxSwallow) so that they are not taken for requests.
class RequestParser {
public:
    std::optional<Request> feed(unsigned char byte);

private:
    enum class State { Idle, Letter, AfterLetter, Argument, Data, Discard };

    std::optional<Request> finish(std::string error = {});
    std::optional<Request> end_argument();

    State state_ = State::Idle;
    Request request_;
    std::size_t data_left_ = 0;
    bool overlong_ = false;
};

} // namespace cardemu
