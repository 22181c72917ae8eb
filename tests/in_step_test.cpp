// SPDX-License-Identifier: MIT
// Answers in step with the requests: a device still answering an earlier
// run is waited out before the first request, and an answer after the last
// fails the run.
#include <chrono>

#include "whole_run.h"

namespace {

// --- answers in step ------------------------------------------------------------

TEST_F(WholeRun, ADeviceStillAnsweringAnEarlierRunIsWaitedOut)
{
    // The rest of a block answer and the end of the earlier listing.
    scripted::feed_before_requests("OK512\r" + random_bytes(300, 5) + "OK0\rOK\r");
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(scripted::sent(), kPullSent);
    EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
}

// A line that never goes quiet: a wrong rate or a device printing without
// end, or, when status letters are among its bytes, a device at a low rate
// still sending an earlier run's answer, for which the rate is right.
TEST_F(WholeRun, ALineThatNeverGoesQuietSendsNothingAndSaysWhy)
{
    const std::pair<std::string, std::string> lines[] = {
        {"~~ boot log ~~ ", "; check the baud rate"},
        {std::string("\x95\x80\xFF\x00", 4), "; check the baud rate"},
        {std::string(1, '\0'), "; check the baud rate"}, // a NUL is a byte too
        {"OK512\rdata of an earlier run ",
         " (an earlier run's answer is still coming; try again in a moment)"},
        {"data ER3\rold ", " (an earlier run's answer is still coming; try again in a moment)"},
    };
    for (const auto &[line, why] : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        restart_script();
        answer_timeout = 200;
        scripted::feed_endlessly_before_requests(line, 5000);
        Outcome r = start(kPullcard);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: sd-server on ttyUSB2 does not stop sending" + why + "\n");
        EXPECT_EQ(scripted::sent(), "");
        EXPECT_EQ(scripted::close_calls(), 1);
        EXPECT_TRUE(same_bytes(local(), kPushed)); // untouched
    }
}

struct LeftOverCase {
    const char *name;
    Program program;
    std::string answers; // one for each request of a whole run
    std::string extra;   // one answer more
    std::string shown;   // what the run prints before the end check
    std::string told;    // after the failure: what became of the files
};

// One answer more than the requests: every answer read was one step behind,
// so the run cannot have read its own.
const LeftOverCase kLeftOver[] = {
    // The pull's copy, in doubt, does not take the earlier one's place; the
    // pushed card file may well be whole, and nothing is said of it.
    {"pull", kPullcard, kPullAnswers, "OK0\r", "", kLocalLeft},
    {"push", kPushcard, kPushAnswers, "OK\r", "", ""},
    {"scan", kScancard, kScanAnswers, "ER3\rend", kScanOut, ""},
};

class LeftOver : public WholeRun, public ::testing::WithParamInterface<LeftOverCase> {};

TEST_P(LeftOver, AnAnswerAfterTheLastFailsTheRun)
{
    const LeftOverCase &c = GetParam();
    scripted::feed(c.answers + c.extra);
    Outcome r = start(c.program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.shown + "Error: answers from sd-server on ttyUSB2 out of step; try again\n" +
                         told(c.told));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(scripted::close_calls(), 1);
    if (c.program.run == pullcard_run) {
        EXPECT_TRUE(same_bytes(local(), kPushed));
    }
}

// Any byte after the last answer came beyond its count: that answer was
// not what its header said, whatever the byte.
TEST_P(LeftOver, BytesAfterTheLastAnswerAreBeyondItsCount)
{
    const LeftOverCase &c = GetParam();
    for (const std::string &stray : {std::string("\r\n~\0O E", 7), std::string(1, '\0'),
                                     std::string("\xFF"), std::string("\r")}) {
        SCOPED_TRACE(testing::PrintToString(stray));
        restart_script();
        scripted::feed(c.answers + stray);
        Outcome r = start(c.program);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.shown +
                             "Error: garbled answer from sd-server on ttyUSB2; check the baud "
                             "rate\n" +
                             told(c.told));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(scripted::close_calls(), 1);
        if (c.program.run == pullcard_run) {
            EXPECT_TRUE(same_bytes(local(), kPushed));
        }
    }
}

// A block whose bytes keep coming, one every 100 ms, too slowly to end
// within its bound (an answer limit of 200 ms, 0.5 s for 512 bytes at 9600
// baud, and a second): the run ends there, under two seconds in, not after
// the 51 s the block would take.  A stop's finish takes the trickle for the
// answer still coming (its gaps are shorter than a loaded host may hold
// one): it waits to its own bound, the answer limit and two blocks' time
// (1.3 s), says so after a second, and leaves the answer owed.
TEST_F(WholeRun, ABlockThatTricklesEndsAtItsBoundOrAStop)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "at its bound");
        restart_script();
        answer_timeout = 200;
        scripted::feed("OK\rOK512\rabc");
        scripted::feed_endlessly("x", 60000, 100);
        if (stop)
            scripted::interrupt_after(20);
        auto began = std::chrono::steady_clock::now();
        Outcome r = start(kPullcard);
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, (stop ? std::string("Stopping: finishing the request on its way to "
                                             "sd-server on ttyUSB2;\nstop it again to stop at "
                                             "once\nError: interrupted\n")
                               : "Error: sd-server on ttyUSB2 stopped halfway through an "
                                 "answer\n") +
                             told(kLocalLeft));
        EXPECT_EQ(scripted::sent(), "AR /card\r" + kGet);
        EXPECT_TRUE(same_bytes(local(), kPushed));
        if (stop) {
            EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed stopped");
            EXPECT_GE(took, std::chrono::milliseconds(1200));
            EXPECT_LT(took, std::chrono::milliseconds(5000));
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(1700));
            EXPECT_LT(took, std::chrono::milliseconds(5000));
        }
    }
}

// The line lost during the end check: the run cannot tell whether an
// answer followed, and says the line is lost, not that it never went quiet.
TEST_F(WholeRun, ALineLostInTheEndCheckIsLost)
{
    scripted::feed(kPullAnswers);
    scripted::fail_when_exhausted();
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: lost the line to sd-server on ttyUSB2\n" + told(kLocalLeft));
    EXPECT_EQ(scripted::sent(), kPullSent);
    EXPECT_TRUE(same_bytes(local(), kPushed));
}

// The line lost while the run waits for it to go quiet, before any request
// and whatever came first: the adapter pulled out, not a device that keeps
// sending.
// A stop while the run waits for a quiet line cuts that wait's read: the
// run ends interrupted, and nothing is sent.
TEST_F(WholeRun, AStopInTheQuietWaitEndsItAndSendsNothing)
{
    scripted::feed_before_requests("OK512\rdata of an earlier run");
    scripted::interrupt_once_before_requests_read();
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: interrupted\n");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_TRUE(same_bytes(local(), kPushed)); // untouched
}

TEST_F(WholeRun, ALineLostInTheQuietWaitIsLost)
{
    for (const std::string before : {"", "OK512\rdata of an earlier run"}) {
        SCOPED_TRACE(before);
        restart_script();
        scripted::feed_before_requests(before);
        scripted::fail_before_requests();
        scripted::feed(kPullAnswers);
        Outcome r = start(kPullcard);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: lost the line to sd-server on ttyUSB2\n");
        EXPECT_EQ(scripted::sent(), "");
        EXPECT_EQ(scripted::close_calls(), 1);
        EXPECT_TRUE(same_bytes(local(), kPushed)); // untouched
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LeftOver, ::testing::ValuesIn(kLeftOver),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the windows ----------------------------------------------------------------

struct WindowCase {
    int baud;
    int timer;    // the line's latency timer as the port knows it, -1 unknown
    bool record;  // the last run on the port ended clean, or no record is found
    int quiet_ms; // the quiet wait before the first request
    int end_ms;   // the end check, with turnarounds of 5 ms
};

// Each empty read of a wait lasts one window, so the timeouts the port is
// given are the windows.  The quiet window: 4 byte times, rounded up, or the
// known timer and a 10 ms margin, or 50 ms on an unknown line or after an
// unknown run.  The end check: twice the longest turnaround, the timer
// (16 ms when unknown) and 4 byte times or 10 ms.
// Laid out as a table.
// clang-format off
const WindowCase kWindows[] = {
    {115200, -1, true, 50, 36}, {115200, 0, true, 10, 20}, {115200, 1, true, 11, 21},
    {460800, -1, true, 50, 36}, {460800, 0, true, 10, 20}, {460800, 1, true, 11, 21},
    {1200, -1, true, 50, 60},   {1200, 0, true, 34, 44},   {1200, 1, true, 34, 45},
    {600, -1, true, 67, 93},    {300, -1, true, 134, 160}, {300, 0, true, 134, 144},
    {110, -1, true, 364, 390},  {110, 0, true, 364, 374},
    {115200, 0, false, 50, 20}, {115200, 1, false, 50, 21}, {1200, 0, false, 50, 44},
    {300, 0, false, 134, 144},
};
// clang-format on

class Windows : public WholeRun, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Windows, FollowTheRateAndTheKnownTimer)
{
    const WindowCase &c = GetParam();
    if (c.record)
        after_a_clean_run();
    scripted::set_adapter_timer(c.timer);
    scripted::set_turnaround(5);
    scripted::feed(kPullAnswers);
    Outcome r =
        run(pullcard_run, {"pullcard", "3", std::to_string(c.baud), "/card", dir / "local"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(scripted::timeouts_set(), (std::vector<int>{c.quiet_ms, 250, c.end_ms, 250}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, Windows, ::testing::ValuesIn(kWindows), [](const auto &info) {
    const WindowCase &c = info.param;
    return std::to_string(c.baud) + "_baud_timer_" +
           (c.timer < 0 ? std::string("unknown") : std::to_string(c.timer)) +
           (c.record ? "_after_a_clean_run" : "_no_record");
});

// --- the look before each request ----------------------------------------------

struct WaitingCase {
    const char *name;
    Program program;
    std::string answers;
    std::string sent_before; // the first request, after whose answer bytes wait
    std::string shown;       // printed before the second request
    std::string sent_whole;  // every request of the run
    std::string told;        // after the failure: what became of the files
};

// Bytes already in the input queue when the second request is due: the
// answer to the first was read whole, so status letters there are an
// answer nobody asked for yet.
const WaitingCase kWaiting[] = {
    {"pull", kPullcard, kPullAnswers, "AR /card\r", "", kPullSent, kLocalLeft},
    {"push", kPushcard, kPushAnswers, "AW /card\r", "", kPushSent, card_holds(0)},
    {"scan", kScancard, kScanAnswers, "AB /card\r", "\n", kScanSent, ""},
};

class Waiting : public WholeRun, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(Waiting, StatusLettersBeforeARequestAreOutOfStepAndNothingIsSent)
{
    const WaitingCase &c = GetParam();
    for (const char *waiting : {"OK5\rhello", "ER3\rold", "\nOK0\r"}) {
        SCOPED_TRACE(waiting);
        restart_script();
        scripted::feed(c.answers);
        scripted::queue_after_reading(3, waiting);
        Outcome r = start(c.program);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.shown +
                             "Error: answers from sd-server on ttyUSB2 out of step; try again\n" +
                             told(c.told));
        EXPECT_EQ(scripted::sent(), c.sent_before);
        EXPECT_EQ(scripted::close_calls(), 1);
    }
}

// The line lost while the look reads what waits: said so, and the next
// request is not sent.
TEST_P(Waiting, ALineLostDuringTheLookSendsNothingMore)
{
    const WaitingCase &c = GetParam();
    scripted::feed(c.answers);
    scripted::queue_after_reading(3, "x");
    scripted::lose_line_at_the_queue();
    Outcome r = start(c.program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.shown + "Error: lost the line to sd-server on ttyUSB2\n" + told(c.told));
    EXPECT_EQ(scripted::sent(), c.sent_before);
    EXPECT_EQ(scripted::close_calls(), 1);
}

// Any other byte waiting after the first answer came beyond that answer's
// count: it is garbled, and nothing more is sent.  Only "OK" and "ER" are
// status letters: an 'R' alone, or an 'E' that another byte follows, is
// such a byte.
TEST_P(Waiting, OtherBytesBeforeARequestAreBeyondTheLastCount)
{
    const WaitingCase &c = GetParam();
    const std::string strays[] = {std::string("\r\n~\0O E", 7), "R", "EXEO", std::string(1, '\0'),
                                  "\xFF"};
    for (const std::string &stray : strays) {
        SCOPED_TRACE(testing::PrintToString(stray));
        restart_script();
        scripted::feed(c.answers);
        scripted::queue_after_reading(3, stray);
        Outcome r = start(c.program);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  c.shown +
                      "Error: garbled answer from sd-server on ttyUSB2; check the baud rate\n" +
                      told(c.told));
        EXPECT_EQ(scripted::sent(), c.sent_before);
        EXPECT_EQ(scripted::close_calls(), 1);
    }
}

// More bytes waiting than the look takes: it reads 4096 of them, no more,
// and the run ends garbled before the next request; the look never reads on
// for as long as a device keeps sending.
TEST_F(WholeRun, TheLookBeforeARequestReadsABoundedAmount)
{
    scripted::feed(kPullAnswers);
    scripted::queue_after_reading(3, std::string(20000, 'x'));
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kGarbledAnswer + told(kLocalLeft));
    EXPECT_EQ(scripted::sent(), "AR /card\r");
    EXPECT_EQ(scripted::still_queued(), 20000u - 4096u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Waiting, ::testing::ValuesIn(kWaiting),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
