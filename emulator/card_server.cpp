// SPDX-License-Identifier: MIT
#include "card_server.h"

#include <cerrno>

#include <unistd.h>

namespace cardemu {

namespace {
// Turns each parsed request into one Answer and formats answers and listings as text. handle
// refuses a request that carries a parser error and otherwise picks the handler by command letter.
// State lasts between requests: W opens the file that P writes, R opens the file that G reads, and
// B takes the listing that M steps through. The three are independent, so a read and a write may
// be open at once, but P, G and M are refused until their opening request has succeeded.
Answer refuse(std::string text) { return Answer{false, std::move(text)}; }
} // namespace

// An accepted answer with payload "abc" becomes "OK3\r" and then "abc"; one with no payload is
// "OK0\r".
std::string encode(const Answer &answer)
{
    std::string bytes = answer.ok ? "OK" : "ER";
    bytes += std::to_string(answer.payload.size());
    bytes += '\r';
    bytes += answer.payload;
    return bytes;
}

std::string listing_line(const Entry &entry)
{
    std::string name = entry.name;
    if (name.empty() || name.front() == ' ')
        name = "\"" + name + "\"";
    // Longer names are not cut; they push the size column to the right.
    if (name.size() < 32)
        name.append(32 - name.size(), ' ');
    std::string size = entry.folder ? "<DIR>" : std::to_string(entry.size);
    // One separating space plus a field of 10: "1234" gets 11 - 4 = 7 spaces before it. A size of
    // 10 digits or more still gets one space, so it never runs into the name.
    return name + std::string(size.size() < 10 ? 11 - size.size() : 1, ' ') + size;
}

std::string listing_summary(const std::vector<Entry> &entries)
{
    std::size_t files = 0;
    std::size_t folders = 0;
    unsigned long long bytes = 0;
    for (const Entry &entry : entries) {
        if (entry.folder) {
            folders++;
        } else {
            files++;
            bytes += entry.size;
        }
    }
    return "        " + std::to_string(files) + " file(s), " + std::to_string(folders) +
           " folder(s), " + std::to_string(bytes) + " bytes";
}

Answer CardServer::handle(const Request &request)
{
    if (!request.error.empty())
        return refuse(request.error);
    switch (request.command) {
    case 'W': return open_for_writing(request);
    case 'P': return put_data(request);
    case 'R': return open_for_reading(request);
    case 'G': return get_data(request);
    case 'B': return begin_listing(request);
    case 'M':
        if (request.has_argument)
            return refuse("malformed request");
        return next_entry();
    default: return refuse("unknown request");
    }
}

Answer CardServer::open_for_writing(const Request &request)
{
    if (!request.has_argument)
        return refuse("malformed request");
    // The previous file is closed before the new one is tried, so after a refused W no P can write
    // into the old file.
    writing_ = Fd{};
    Opened opened = card_.open_for_writing(request.argument);
    if (!opened.ok())
        return refuse(opened.error);
    writing_ = std::move(opened.value);
    return Answer{};
}

Answer CardServer::put_data(const Request &request)
{
    if (!writing_.valid())
        return refuse("no file open for writing");
    const char *data = request.data.data();
    std::size_t left = request.data.size();
    // write may take fewer bytes than offered, so the rest is offered again. A failure partway
    // leaves the bytes already written in the file and writing_ open. Empty data succeeds without
    // a write.
    while (left > 0) {
        ssize_t n = ::write(writing_.get(), data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return refuse(errno == ENOSPC ? "card full" : "write failed");
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return Answer{};
}

Answer CardServer::open_for_reading(const Request &request)
{
    if (!request.has_argument)
        return refuse("malformed request");
    reading_ = Fd{};
    Opened opened = card_.open_for_reading(request.argument);
    if (!opened.ok())
        return refuse(opened.error);
    reading_ = std::move(opened.value);
    return Answer{};
}

Answer CardServer::get_data(const Request &request)
{
    auto asked = request.has_argument ? parse_count(request.argument) : std::nullopt;
    if (!asked || *asked == 0)
        return refuse("bad block size");
    if (!reading_.valid())
        return refuse("no file open for reading");
    // A request above kMaxBlock is cut to it rather than refused.
    std::string block(*asked < kMaxBlock ? *asked : kMaxBlock, '\0');
    std::size_t got = 0;
    while (got < block.size()) {
        ssize_t n = ::read(reading_.get(), &block[got], block.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse("read failed");
        // At the end of the file the block is shortened to what was read; a further G gets an
        // accepted answer with an empty payload.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    block.resize(got);
    return Answer{true, block};
}

Answer CardServer::begin_listing(const Request &request)
{
    if (!request.has_argument)
        return refuse("malformed request");
    // The entries go into a local first, so a refused B leaves an earlier listing and its position
    // as they were.
    Result<std::vector<Entry>> entries = card_.list(request.argument);
    if (!entries.ok())
        return refuse(entries.error);
    listing_ = std::move(entries.value);
    listing_open_ = true;
    next_ = 0;
    return Answer{};
}

Answer CardServer::next_entry()
{
    if (!listing_open_)
        return refuse("no listing begun");
    // next_ stops at the size of the listing, so once the entries are used up each further M
    // repeats the summary until the next B.
    if (next_ < listing_.size())
        return Answer{true, listing_line(listing_[next_++])};
    return Answer{true, listing_summary(listing_)};
}

} // namespace cardemu
