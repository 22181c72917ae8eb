// SPDX-License-Identifier: MIT
// Ctrl-C on the Windows console, against the recording double: the
// handler only notes the event, the port's read loop ends at its next look,
// and the program's status is a failure.
#include <gtest/gtest.h>

#include "kernel32_double.h"
#include "platform.h"
#include "rs232.h"
#include "sdproto.h"

namespace {

TEST(Win32Console, CtrlCEndsTheReadLoopAndTheRunFails)
{
    kernel32::reset();
    catch_interruptions();
    EXPECT_EQ(kernel32::count("SetConsoleCtrlHandler"), 1);
    ASSERT_EQ(OpenComport(2, 9600, 250, 1), 0);
    port = 2;
    answer_timeout = 10000;
    // Events other than Ctrl-C and Ctrl-Break go on to the default handler.
    EXPECT_EQ(kernel32::console_event(CTRL_CLOSE_EVENT), FALSE);
    EXPECT_EQ(ComportInterrupted(), 0);
    EXPECT_EQ(finish(0), 0);

    kernel32::feed_read("O");
    EXPECT_EQ(kernel32::console_event(CTRL_C_EVENT), TRUE); // the process is not ended
    int reads_before = kernel32::count("ReadFile");
    EXPECT_EQ(rx_wait(2), -1);
    EXPECT_EQ(SDanswerStatus(), SD_INTERRUPTED);
    EXPECT_EQ(kernel32::count("ReadFile"), reads_before); // not one more read
    EXPECT_EQ(CloseComport(2), 1);
    EXPECT_EQ(finish(0), 1);
    EXPECT_EQ(finish(1), 1);
    EXPECT_EQ(kernel32::console_event(CTRL_BREAK_EVENT), TRUE);
}

} // namespace
