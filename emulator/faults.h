// SPDX-License-Identifier: MIT
// Faults the emulator injects on request, for tests of the programs' error
// paths.  Requests are numbered from 1 in the order they arrive.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "card_server.h"
#include "request_parser.h"

namespace cardemu {

struct Faults {
    std::set<long> fail;                      // answer these with "ER"
    std::string refusal = "injected failure"; // the text of those answers
    long silent_from = 0;                     // answer nothing from this request on
    long hangup_at = 0;                       // close the line halfway through this answer
    long stall_at = 0;                        // go silent halfway through this answer
    std::map<long, std::string> count;        // header count digits sent for these answers
    std::set<long> garble;                    // send these answers without status letters
    std::string stale;                        // bytes on the line before the first request
    int stale_pace_ms = 0;                    // trickle them out after the announce instead
    std::string late;                         // bytes sent just before the first answer
    long babble_at = 0;                       // answer this request with endless bytes without CR
    std::string noise;                        // bytes put before every answer
    int slow_ms = 0;                          // pause before each answer byte
    int pace_baud = 0;                        // answer bytes at this line rate, 10 bits a byte
    std::map<long, int> delay_ms;             // pause before these answers, as a card busy writing
    std::set<long> skip;                      // carry these out but never answer them
    std::map<long, long> surplus; // these answers' counts this many bytes below their payloads
    std::map<long, long> flip;    // flip the lowest bit of this payload byte of these answers
    std::map<long, long> flip_in; // the same for this data byte of these requests, as received
};

// request with the lowest bit of its data byte the flip-in fault names for
// request n flipped, as a noisy line would have delivered it.
Request as_received(const Faults &faults, long n, const Request &request);

// What the line does for one request.
struct AnswerPlan {
    enum class Then {
        Serve,  // go on to the next request
        Silent, // nothing was sent, and nothing ever will be
        HangUp, // close the line once the bytes are read
        Babble, // bytes without a CR, without end, in place of the answer
    };
    std::string bytes; // what goes on the line
    int delay_ms = 0;  // pause before the first byte
    int pace_ms = 0;   // pause before each byte
    Then then = Then::Serve;
    int pace_baud = 0; // the bytes at this line rate (0: as fast as they go)
};

// The plan for request number n; serve carries the request out and gives
// the card server's answer, and is not called when a fault stands in for it.
AnswerPlan plan_answer(const Faults &faults, long n, const std::function<Answer()> &serve);

// The bytes on the line for the answer to request number n.  A forced count
// pads or cuts the payload to that count when it is at most a MiB; a larger
// one is sent with the payload as it is.  A surplus of K sends K bytes more
// than the count says: the whole payload, and filler where it is shorter.
std::string answer_bytes(const Faults &faults, long n, const Answer &answer);

} // namespace cardemu
