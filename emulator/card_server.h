// SPDX-License-Identifier: MIT
// The card server's answers to requests, against a CardFolder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "card_folder.h"
#include "request_parser.h"

namespace cardemu {

struct Answer {
    bool ok = true;
    std::string payload;
};

// "OK" or "ER", the payload count in decimal, CR, then the payload.
std::string encode(const Answer &answer);

// One listing line per entry: the name in a 32-column field, then the size
// or "<DIR>" right-aligned in 10.  Names that begin with a space are quoted,
// so that no entry is blank in its first eight bytes.
std::string listing_line(const Entry &entry);

// The line after the last entry; it begins with eight spaces.
std::string listing_summary(const std::vector<Entry> &entries);

class CardServer {
public:
    explicit CardServer(const CardFolder &card) : card_(card) {}

    Answer handle(const Request &request);

private:
    Answer open_for_writing(const Request &request);
    Answer put_data(const Request &request);
    Answer open_for_reading(const Request &request);
    Answer get_data(const Request &request);
    Answer begin_listing(const Request &request);
    Answer next_entry();

    const CardFolder &card_;
    Fd writing_;
    Fd reading_;
    bool listing_open_ = false;
    std::vector<Entry> listing_;
    std::size_t next_ = 0;
};

} // namespace cardemu
