// SPDX-License-Identifier: MIT
#include <chrono>
#include <cstring>

#include "protocol_test_support.h"

namespace {

// result is the payload length, negative for an ER answer. It is 0 for an empty answer, but also
// when no status was found or the count was too large, so status is what tells these apart.
struct AnswerCase {
    const char *name;
    std::string line; // bytes the card server sends
    int result;
    std::string payload; // what buffer holds before its terminating zero
    std::string printed;
    std::string unread; // bytes left on the line for the next answer
    int status;
};

// Every seventh byte is zero and the others are the low byte of their index, for example 44 at
// index 300. The block thus holds NULs and bytes above 127, which a string function would cut
// short or a signed char would distort.
std::string bytes_512()
{
    std::string s;
    for (int i = 0; i < 512; i++)
        s += static_cast<char>(i % 7 == 0 ? 0 : i);
    return s;
}

const std::string k512 = bytes_512();
// The longest payload the cases accept; its terminating zero lands in buffer[515]. A count of 516
// is refused.
const std::string k515 = k512 + "xyz";

const AnswerCase kCases[] = {
    {"ok_bare", "OK\r", 0, "", "", "", END_ANSWERED},
    {"ok_zero", "OK0\r", 0, "", "", "", END_ANSWERED},
    {"ok_twelve", "OK12\rabcdefghijkl", 12, "abcdefghijkl", "", "", END_ANSWERED},
    {"space_before_count", "OK 512\r" + k512, 512, k512, "", "", END_ANSWERED},
    {"leading_zeros", "OK007\rabcdefg", 7, "abcdefg", "", "", END_ANSWERED},
    {"digits_go_on_after_ignored_byte", "OK1x2\rabcdefghijkl", 12, "abcdefghijkl", "", "",
     END_ANSWERED},
    {"one_byte", "OK1\rz", 1, "z", "", "", END_ANSWERED},
    {"error_keeps_surplus_on_line", "ER5\rabcdef", -5, "abcde", kError, "f", END_REFUSED},
    {"error_bare", "ER\r", 0, "", kError, "", END_REFUSED},
    {"error_zero", "ER0\r", 0, "", kError, "", END_REFUSED},
    {"error_one", "ER1\rq", -1, "q", kError, "", END_REFUSED},
    {"error_two", "ER2\rqr", -2, "qr", kError, "", END_REFUSED},
    {"digits_before_status_ignored", "12OK\r", 0, "", "", "", END_ANSWERED},
    {"nul_before_status_ignored", std::string("\0OK3\rabc", 8), 3, "abc", "", "", END_ANSWERED},
    {"digit_before_error", "7ER3\rabc", -3, "abc", kError, "", END_REFUSED},
    {"later_error_pair_wins", "OK5ER2\rxy", -2, "xy", kError, "", END_REFUSED},
    {"later_ok_pair_wins", "ER5OK\r", 0, "", "", "", END_ANSWERED},
    {"later_pair_restarts_count", "OK12OK3\rabc", 3, "abc", "", "", END_ANSWERED},
    {"bare_cr", "\r", 0, "", "", "", END_GARBLED},
    {"lower_case_letters", "ok3\r", 0, "", "", "", END_GARBLED},
    {"cr_dropped_as_partner_of_e", "E\rOK3\rabc", 3, "abc", "", "", END_ANSWERED},
    {"cr_dropped_as_partner_of_o", "O\rK\r", 0, "", "", "", END_GARBLED},
    {"e_dropped_as_partner_of_e", "EER\r", 0, "", "", "", END_GARBLED},
    {"o_dropped_as_partner_of_o", "OOK\r", 0, "", "", "", END_GARBLED},
    {"o_dropped_as_partner_of_e", "EOK\r", 0, "", "", "", END_GARBLED},
    {"nul_dropped_as_partner_of_o", std::string("O\0K\r", 4), 0, "", "", "", END_GARBLED},
    {"nul_dropped_as_partner_of_e", std::string("E\0R3\r", 5), 0, "", "", "", END_GARBLED},
    {"colon_after_digits_is_no_digit", "OK1:2\rabcdefghijkl", 12, "abcdefghijkl", "", "",
     END_ANSWERED},
    {"slash_before_digits_is_no_digit", "OK/12\rabcdefghijkl", 12, "abcdefghijkl", "", "",
     END_ANSWERED},
    {"line_feed_is_payload", "OK3\r\nabc", 3, "\nab", "", "c", END_ANSWERED},
    {"payload_not_parsed", "OK4\rOK\r\n", 4, "OK\r\n", "", "", END_ANSWERED},
    {"fills_buffer_to_last_byte", "OK515\r" + k515, 515, k515, "", "", END_ANSWERED},
    // Counts beyond the buffer: nothing of the payload is read.
    {"count_above_buffer", "OK516\r" + k515 + "a", 0, "", "", k515 + "a", END_TOO_LONG},
    {"count_beyond_int", "OK99999999999999999999\rab", 0, "", "", "ab", END_TOO_LONG},
    {"error_count_above_buffer", "ER600\rab", 0, "", kError, "ab", END_TOO_LONG},
};

class ReadAnswer : public ScriptedPortTest, public ::testing::WithParamInterface<AnswerCase> {
protected:
    void check(const AnswerCase &c)
    {
        // No case expects 99, so a result that was never assigned cannot pass.
        int result = 99;
        std::string printed = stdout_of([&] { result = getResultSimple(); });
        EXPECT_EQ(result, c.result);
        // The length comes from the expected payload because payloads may contain zeros, so the
        // first zero does not mark the end. The next check looks for the terminator right behind
        // it.
        EXPECT_EQ(buffer_text(static_cast<int>(c.payload.size())), c.payload);
        EXPECT_EQ(buffer[c.payload.size()], 0);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(scripted::unread(), c.unread);
        EXPECT_EQ(SDanswerStatus(), c.status);
    }
};

TEST_P(ReadAnswer, ResultBufferOutputAndRest)
{
    scripted::feed(GetParam().line);
    check(GetParam());
}

// A read that brings no byte must neither end the answer nor count as one of its bytes.
TEST_P(ReadAnswer, EmptyReadsBetweenBytesChangeNothing)
{
    scripted::feed_between_empty_reads(GetParam().line);
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadAnswer, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

class LostAnswer : public ScriptedPortTest {};

TEST_F(LostAnswer, SilenceEndsTheWaitAfterTheAnswerLimit)
{
    answer_timeout = 30;
    // Nothing, a status letter whose partner never comes, a header without
    // its CR, a payload cut short.
    for (const char *line : {"", "O", "E", "O\r", "OK5\rab"}) {
        scripted::reset();
        scripted::feed(line);
        EXPECT_EQ(getResultSimple(), 0) << line;
        EXPECT_EQ(SDanswerStatus(), END_NO_ANSWER) << line;
    }
}

TEST_F(LostAnswer, ACutOffPayloadEndsWithAZeroAfterWhatArrived)
{
    answer_timeout = 30;
    // Filled beforehand so that the zero expected in buffer[2] must come from the call and cannot
    // be left over from earlier.
    std::memset(buffer, 'x', 8);
    scripted::feed("OK5\rab");
    EXPECT_EQ(getResultSimple(), 0);
    EXPECT_EQ(buffer_text(3), std::string("ab\0", 3));
}

TEST_F(LostAnswer, FailedPortEndsTheWaitAtOnce)
{
    scripted::feed("OK3\ra");
    scripted::fail_when_exhausted();
    EXPECT_EQ(getResultSimple(), 0);
    EXPECT_EQ(SDanswerStatus(), END_LINE_LOST);
}

// The end check waits for twice the longest turnaround of the run: the gap
// before each answer's first byte, whatever that byte is (a NUL too), and
// the longest of them kept.
TEST_F(ScriptedPortTest, TheLongestTurnaroundIsKept)
{
    struct Answer {
        int turnaround_ms;
        std::string bytes;
        int kept;
    };
    const Answer answers[] = {
        {5, "OK\r", 5},
        {12, "OK\r", 12},
        {3, "OK\r", 12},
        {20, std::string("\0OK\r", 4), 20},
    };
    // longest_turnaround carries over from row to row, so the order of the rows matters: the 3 ms
    // answer has to leave the 12 in place, and the 20 ms one raises it.
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.turnaround_ms);
        scripted::reset();
        scripted::set_turnaround(a.turnaround_ms);
        scripted::feed(a.bytes);
        (void)getResultSimple();
        EXPECT_EQ(longest_turnaround, a.kept);
    }
}

// An answer's bound, its payload included: the answer limit, its count's
// time on the line at the rate, and a second's margin, from its first byte.
// A payload that trickles never falls silent, so silence alone would never
// end it; one within the bound is read whole, by either reader.
struct TrickleCase {
    const char *name;
    int (*reader)(void);
    int pace_ms;     // between payload bytes
    RunEnd status;   // how the answer ends
    int at_least_ms; // how long the reader took, at least
};

int result_line_reader(void) { return SDoutputResultLine(); }

// 60 bytes at 300 baud take 2 s on the line: the bound is 3.2 s after the
// header with an answer limit of 200 ms.  At 25 ms a byte they take 1.5 s,
// past the limit and its margin alone; at 100 ms, 6 s.
const TrickleCase kTrickles[] = {
    {"block_within_its_line_time", getResultSimple, 25, END_ANSWERED, 1400},
    {"block_past_its_bound", getResultSimple, 100, END_ANSWER_UNFINISHED, 3100},
    {"listing_line_within_its_line_time", result_line_reader, 25, END_ANSWERED, 1400},
    {"listing_line_past_its_bound", result_line_reader, 100, END_ANSWER_UNFINISHED, 3100},
};

class Trickle : public ScriptedPortTest, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(Trickle, AnAnswerEndsWithinItsBound)
{
    const TrickleCase &c = GetParam();
    answer_timeout = 200;
    ASSERT_EQ(OpenComport(2, 300, 250, 0), 0);
    scripted::feed("OK60\r");
    scripted::feed_endlessly("x", 20000, c.pace_ms);
    auto began = std::chrono::steady_clock::now();
    (void)stdout_of([&] { (void)c.reader(); });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    EXPECT_EQ(SDanswerStatus(), c.status);
    EXPECT_GE(took.count(), c.at_least_ms);
    EXPECT_LT(took.count(), 3200 + 1500); // the bound, and a loaded machine's delays
}

INSTANTIATE_TEST_SUITE_P(Readers, Trickle, ::testing::ValuesIn(kTrickles),
                         [](const auto &info) { return std::string(info.param.name); });

// Read as a signed char, 0xFF would be -1, the same value ReceiveByte gives when nothing arrives.
TEST_F(LostAnswer, ByteFFIsDataNotSilence)
{
    scripted::feed("\xFF");
    EXPECT_EQ(rx_wait(0), 255);
}

} // namespace
