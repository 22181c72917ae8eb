// SPDX-License-Identifier: MIT
#include "request_parser.h"

#include <utility>

namespace cardemu {

namespace {
// Ends every request but a put-data block; a line feed after it arrives in Idle and is skipped.
constexpr unsigned char kCR = 0x0D;
} // namespace

std::optional<std::size_t> parse_count(const std::string &text)
{
    // Nine digits give at most 999999999, which fits even a 32-bit size_t, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::optional<Request> RequestParser::finish(std::string error)
{
    request_.error = std::move(error);
    Request done = std::move(request_);
    // A moved-from request has unspecified strings, so the next one starts from a fresh object.
    request_ = Request{};
    state_ = State::Idle;
    overlong_ = false;
    return done;
}

std::optional<Request> RequestParser::end_argument()
{
    if (overlong_)
        return finish("request too long");
    // Only 'P' has data after its CR; any other command is complete here.
    if (request_.command != 'P')
        return finish();
    auto count = parse_count(request_.argument);
    // Zero must not reach State::Data, where the first decrement of data_left_ would wrap around.
    if (!count || *count == 0 || *count > kMaxSwallow)
        return finish("bad block size");
    data_left_ = *count;
    state_ = State::Data;
    return std::nullopt;
}

std::optional<Request> RequestParser::feed(unsigned char byte)
{
    // Bounds memory when no CR comes: raw stops growing at 1024 + 65536 + 16 bytes, while parsing
    // goes on.
    if (state_ != State::Idle && request_.raw.size() < kMaxArgument + kMaxSwallow + 16)
        request_.raw.push_back(static_cast<char>(byte));
    switch (state_) {
    case State::Idle:
        if (byte == 'A') {
            request_.raw.assign(1, 'A');
            state_ = State::Letter;
        }
        return std::nullopt;
    case State::Letter:
        request_.command = static_cast<char>(byte);
        state_ = State::AfterLetter;
        // A CR in place of the letter ends the request; finish puts the state back to Idle.
        return byte == kCR ? finish("malformed request") : std::nullopt;
    case State::AfterLetter:
        if (byte == kCR)
            return finish(request_.command == 'P' ? "bad block size" : "");
        if (byte == ' ') {
            request_.has_argument = true;
            state_ = State::Argument;
        } else {
            // The rest is dropped up to the CR, so an 'A' inside it does not start a request.
            state_ = State::Discard;
        }
        return std::nullopt;
    case State::Argument:
        if (byte == kCR)
            return end_argument();
        // Byte 1025 only sets the flag; the refusal waits for the CR, so the tail is not read as
        // new requests.
        if (request_.argument.size() < kMaxArgument)
            request_.argument.push_back(static_cast<char>(byte));
        else
            overlong_ = true;
        return std::nullopt;
    case State::Data:
        request_.data.push_back(static_cast<char>(byte));
        // The count alone ends the data, so CR and 'A' are ordinary bytes here.
        if (--data_left_ > 0)
            return std::nullopt;
        // A count of 600 is read in full and then refused; 512 still passes.
        return finish(request_.data.size() > kMaxBlock ? "block too large" : "");
    case State::Discard: return byte == kCR ? finish("malformed request") : std::nullopt;
    }
    return std::nullopt;
}

} // namespace cardemu
