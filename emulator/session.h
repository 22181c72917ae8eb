// SPDX-License-Identifier: MIT
// One run of the card server on a line: requests parsed, faults applied,
// answers sent.
#pragma once

#include <chrono>

#include "card_server.h"
#include "faults.h"
#include "line.h"
#include "request_parser.h"
#include "transcript.h"

namespace cardemu {

class Session {
public:
    Session(const Faults &faults, const CardFolder &card, Line &line, Transcript &log)
        : faults_(faults), line_(line), log_(log), server_(card)
    {
    }

    // Serves until a stop signal (true) or a line failure or hangup fault.
    bool serve();

    bool hung_up() const { return hung_up_; }

private:
    bool answer(const Request &request);
    bool babble();
    void pause_watching_line(int ms);
    void await_arrival();

    const Faults &faults_;
    Line &line_;
    Transcript &log_;
    CardServer server_;
    RequestParser parser_;
    long requests_ = 0;
    bool hung_up_ = false;
    bool silent_ = false; // stalled: nothing more is answered
    // With --pace, when the line is free to deliver the next request byte.
    std::chrono::steady_clock::time_point incoming_free_{};
};

} // namespace cardemu
