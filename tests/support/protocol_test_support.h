// SPDX-License-Identifier: MIT
// Shared pieces of the tests that run the protocol and the drivers against
// the scripted port.
#pragma once

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "protocol_state.h"
#include "rs232.h"
#include "scripted_port.h"
#include "sdproto.h"

// Resets the port and all of the protocol's state before each test.  The
// answer limit is the programs' own; silence tests that would wait it out
// shorten it.
class ScriptedPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted::reset();
        port = 0;
        answer_timeout = 10000;
        text_to_terminal = 0;
        longest_turnaround = 0;
        set_answer_status(END_GARBLED);
        std::fill(std::begin(buffer), std::end(buffer), 0);
    }
};

inline std::string buffer_text(int length)
{
    return std::string(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(length));
}
