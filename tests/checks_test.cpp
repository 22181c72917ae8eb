// SPDX-License-Identifier: MIT
// When a run may not trust what it read: line faults the driver counted, a
// header that never ends, and an interruption.  Each ends with status 1 and
// one message, and leaves the local file of a pull as it was.
#include <chrono>

#include "rs232.h"
#include "whole_run.h"

namespace {

// --- line faults --------------------------------------------------------------

struct FaultCase {
    const char *name;
    Program program;
    std::string answers;
    int fault_at;      // the script byte with which the fault is counted
    std::string sent;  // every request, up to the one whose answer had the fault
    std::string shown; // console output before the message
    std::string told;  // after the message: what became of the files
};

const std::string kBreak =
    "Error: line fault (break) on ttyUSB2; check the cable, or try a lower baud rate\n";

const FaultCase kFaults[] = {
    {"pull_open", kPullcard, kPullAnswers, 1, "AR /card\r", "", ""},
    {"pull_data", kPullcard, kPullAnswers, 4, "AR /card\r" + kGet, "", kLocalLeft},
    {"pull_second_data", kPullcard, kPullAnswers, 530, "AR /card\r" + kGet + kGet, "", kLocalLeft},
    {"pull_last", kPullcard, kPullAnswers, 615, kPullSent, "", kLocalLeft},
    {"push_open", kPushcard, kPushAnswers, 1, "AW /card\r", "", ""},
    {"push_data", kPushcard, kPushAnswers, 4, "AW /card\r" + put_request(kPushed.substr(0, 512)),
     "", card_holds(0, 512)},
    {"push_last", kPushcard, kPushAnswers, 7, kPushSent, "", card_holds(512, 88)},
    {"scan_begin", kScancard, kScanAnswers, 1, "AB /card\r", "\n", ""},
    {"scan_entry", kScancard, kScanAnswers, 4, "AB /card\rAM\r", "\nfirst\n", ""},
    {"scan_last", kScancard, kScanAnswers, 13, kScanSent, kScanOut, ""},
};

class LineFault : public WholeRun, public ::testing::WithParamInterface<FaultCase> {};

// In raw mode a break arrives as a NUL among the data: the answer looks
// whole, and only the driver's count tells it is not.
TEST_P(LineFault, AnswerWithAFaultIsNotTrusted)
{
    const FaultCase &c = GetParam();
    scripted::feed(c.answers);
    scripted::report_line_faults(LINE_BREAK, c.fault_at);
    Outcome r = start(c.program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.shown + kBreak + told(c.told));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(scripted::sent(), c.sent);
    EXPECT_EQ(scripted::close_calls(), 1);
    if (c.program.run == pullcard_run) {
        EXPECT_TRUE(same_bytes(local(), kPushed));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"local"});
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LineFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WholeRun, EachKindOfFaultIsNamed)
{
    const std::pair<int, const char *> kinds[] = {
        {LINE_BREAK, "break"},
        {LINE_FRAMING, "framing error"},
        {LINE_PARITY, "parity error"},
        {LINE_OVERRUN, "overrun"},
        {LINE_BUFFER_OVERRUN, "input buffer overrun"},
        {LINE_BREAK | LINE_FRAMING | LINE_OVERRUN, "break, framing error, overrun"},
    };
    for (const auto &[bits, names] : kinds) {
        SCOPED_TRACE(names);
        restart_script();
        scripted::feed(kPullAnswers);
        scripted::report_line_faults(bits, 1);
        Outcome r = start(kPullcard);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("Error: line fault (") + names +
                             ") on ttyUSB2; check the cable, or try a lower baud rate\n");
    }
}

TEST_F(WholeRun, FaultsBeforeTheFirstRequestCameWithBytesNobodyUses)
{
    // A device that resets sends a break and its boot noise; all of it is
    // dropped before the first request.
    scripted::feed_before_requests(std::string("\0boot\r\n", 7), LINE_BREAK | LINE_FRAMING);
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
}

// --- a header that never ends ---------------------------------------------------

TEST_F(WholeRun, EndlessBytesWithoutACarriageReturnAreAGarbledAnswer)
{
    // Without a bound of its own the reader would wait until the noise
    // stops; the noise lasts far longer than the answer limit.
    answer_timeout = 200;
    const int drivers_limit_ms = 4000;
    for (const Program *program : {&kPullcard, &kPushcard, &kScancard}) {
        restart_script();
        scripted::feed("OK");
        scripted::feed_endlessly("OK12 boot log", 20 * drivers_limit_ms);
        auto began = std::chrono::steady_clock::now();
        Outcome r = start(*program);
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kGarbledAnswer);
        EXPECT_LT(took, std::chrono::milliseconds(drivers_limit_ms));
        EXPECT_EQ(scripted::close_calls(), 1);
    }
}

// --- interruptions --------------------------------------------------------------

struct StopCase {
    const char *name;
    Program program;
    std::string answers;
    int stop_at; // the script byte after which the run is interrupted
    std::string sent;
    std::string told; // after the message: what became of the files
    bool finished;    // the request on its way was finished: the stop was taken
};

const StopCase kStops[] = {
    {"pull_in_first_block", kPullcard, kPullAnswers, 300, "AR /card\r" + kGet, kLocalLeft, true},
    {"pull_in_second_block", kPullcard, kPullAnswers, 530, "AR /card\r" + kGet + kGet, kLocalLeft,
     true},
    // A stop while the local file is read or written: no request after it.
    {"push_after_open", kPushcard, kPushAnswers, 3, "AW /card\r", card_holds(0), false},
    {"pull_after_first_block", kPullcard, kPullAnswers, 521, "AR /card\r" + kGet, kLocalLeft,
     false},
    // A stop while an answer comes: the request on its way is finished.
    {"push_in_block_answer", kPushcard, kPushAnswers, 4,
     "AW /card\r" + put_request(kPushed.substr(0, 512)), card_holds(0, 512), true},
    {"scan_in_entry", kScancard, kScanAnswers, 6, "AB /card\rAM\r", "", true},
    // With the last byte of the last answer: the end check is cut, and the
    // copy, whole by then but in doubt, does not take the target's place.
    {"pull_in_the_end_check", kPullcard, kPullAnswers, 618, kPullSent, kLocalLeft, false},
};

class Stopped : public WholeRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stopped, AnInterruptionEndsTheRunWithWholeBlocks)
{
    const StopCase &c = GetParam();
    scripted::feed(c.answers);
    scripted::interrupt_after(c.stop_at);
    Outcome r = start(c.program);
    EXPECT_EQ(r.status, 1);
    const std::string said = "Error: interrupted\n" + told(c.told);
    ASSERT_GE(r.out.size(), said.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - said.size()), said);
    EXPECT_EQ(scripted::sent(), c.sent);
    EXPECT_EQ(scripted::close_calls(), 1);
    EXPECT_EQ(scripted::stops_taken(), c.finished ? 1 : 0);
    if (c.program.run == pullcard_run) {
        EXPECT_TRUE(same_bytes(local(), kPushed));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"local"});
    }
}

// A stop before the first request: the quiet wait is cut, and nothing is
// sent.
TEST_F(WholeRun, AStopBeforeTheFirstRequestSendsNothing)
{
    scripted::feed(kPullAnswers);
    InterruptComports();
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: interrupted\n");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(scripted::close_calls(), 1);
}

// Finishing the request on its way waits for the device; one that keeps
// sending is cut by a second stop at once, and one that takes more than a
// second is told of.
TEST_F(WholeRun, ASecondStopEndsFinishingTheRequestAtOnce)
{
    answer_timeout = 4000;
    scripted::feed("OK\rOK512\r" + kBlockA.substr(0, 100));
    scripted::feed_endlessly("more", 20000);
    scripted::interrupt_after(50);
    scripted::interrupt_again_after(2000);
    auto began = std::chrono::steady_clock::now();
    Outcome r = start(kPullcard);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: interrupted\n" + told(kLocalLeft));
    EXPECT_TRUE(same_bytes(local(), kPushed));
}

// A device that never stops sending after a stop: the finish ends at its
// bound (the answer limit and a block each way at the rate, from the
// stop), and the answer is still owed.
TEST_F(WholeRun, AFinishThatNeverGoesQuietEndsAtItsBoundStillOwed)
{
    answer_timeout = 300;
    scripted::feed("OK\rOK512\r" + kBlockA.substr(0, 100));
    scripted::feed_endlessly("more", 20000);
    scripted::interrupt_after(50);
    auto began = std::chrono::steady_clock::now();
    Outcome r = start(kPullcard);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(300 + 1067));
    EXPECT_LT(took, std::chrono::milliseconds(300 + 1067 + 4000));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Stopping: finishing the request on its way to sd-server on ttyUSB2;\nstop it "
                     "again to stop at once\nError: interrupted\n" +
                         told(kLocalLeft));
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed stopped");
}

// Once the answer on its way has come whole, the finish waits one answer
// window after its last byte, not the answer limit; with the line lost
// after that answer the run is still an interruption.
TEST_F(WholeRun, FinishingEndsSoonAfterTheAnswersLastByte)
{
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        restart_script();
        answer_timeout = 10000;
        scripted::feed("OK\rOK512\r" + kBlockA);
        if (lost)
            scripted::fail_when_exhausted();
        scripted::interrupt_after(50);
        auto began = std::chrono::steady_clock::now();
        Outcome r = start(kPullcard);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3000));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: interrupted\n" + told(kLocalLeft));
        EXPECT_EQ(scripted::sent(), "AR /card\r" + kGet);
        EXPECT_EQ(scripted::unread(), "");
        // The quiet wait, then the finish, each reading in pieces of 50 ms
        // (the finish to see a second stop at once), and each putting the
        // port's own timeout back.
        const int own = scripted::opened_timeout();
        EXPECT_EQ(scripted::timeouts_set(), (std::vector<int>{50, own, 50, own}));
    }
}

// A stop in a pause of an answer begun, which goes on past the answer
// limit in the finish: the finish takes the answer as ended once the line
// stays quiet, not as one that never came, since its first bytes did.
TEST_F(WholeRun, FinishingAnAnswerBegunIsNeverTimedForSilence)
{
    answer_timeout = 300;
    scripted::feed("OK\rOK512\r" + kBlockA.substr(0, 100));
    scripted::feed_pause(200);
    scripted::interrupt_when_silent_after(109);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: interrupted\n" + told(kLocalLeft));
    EXPECT_EQ(scripted::sent(), "AR /card\r" + kGet);
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "clear clean");
}

// A stop before the answer on its way has begun: the finish waits for it
// as the answer limit allows, counted from the request, not one answer
// window from the stop.  Nothing comes here, so the whole limit passes.
TEST_F(WholeRun, FinishingAnAnswerNotYetBegunWaitsTheAnswerLimit)
{
    answer_timeout = 400;
    scripted::feed("OK\r");
    scripted::feed_empty_reads(1);
    scripted::interrupt_when_silent_after(3);
    auto began = std::chrono::steady_clock::now();
    Outcome r = start(kPullcard);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(350));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: interrupted\n" + told(kLocalLeft));
    EXPECT_EQ(scripted::sent(), "AR /card\r" + kGet);
    EXPECT_EQ(scripted::stops_taken(), 1);
}

TEST_F(WholeRun, FinishingThatTakesOverASecondSaysSo)
{
    scripted::feed("OK\rOK512\r" + kBlockA.substr(0, 100));
    scripted::feed_endlessly("more", 1300);
    scripted::interrupt_after(50);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    // The scripted stop is no key the user pressed.
    EXPECT_EQ(r.out, "Stopping: finishing the request on its way to sd-server on ttyUSB2;\nstop it "
                     "again to stop at once\nError: interrupted\n" +
                         told(kLocalLeft));
    EXPECT_EQ(scripted::sent(), "AR /card\r" + kGet);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Stopped, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
