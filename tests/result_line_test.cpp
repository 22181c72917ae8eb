// SPDX-License-Identifier: MIT
#include <chrono>

#include "protocol_test_support.h"

namespace {

struct LineCase {
    const char *name;
    std::string line;
    int result;
    std::string printed;
};

const std::string kSpaces8 = "        ";
const std::string k600(600, 'q');

const LineCase kCases[] = {
    {"entry", "OK14\rAbcdefghijklmn", 0, "Abcdefghijklmn\n"},
    {"blank_first_eight", "OK14\r" + kSpaces8 + "abcdef", -1, kSpaces8 + "abcdef\n"},
    {"letter_ninth", "OK9\r" + kSpaces8 + "x", -1, kSpaces8 + "x\n"},
    {"letter_eighth", "OK8\r       x", 0, "       x\n"},
    {"three_spaces", "OK3\r   ", -1, "   \n"},
    {"space_letter_space", "OK3\r x ", 0, " x \n"},
    {"zero_bytes_are_content", std::string("OK3\r\0\0\0", 7), 0, std::string("\0\0\0\n", 4)},
    {"tabs_are_content", "OK3\r\t\t\t", 0, "\t\t\t\n"},
    {"two_spaces", "OK2\r  ", -1, "  \n"},
    {"space_letter", "OK2\r x", 0, " x\n"},
    {"empty_ok", "OK\r", -1, "\n"},
    {"digits_before_ok", "12OK\r", -1, "\n"},
    {"one_byte_ok", "OK1\rx", -1, "x\n"},
    {"error_text", "ER9\r123456789", 1, kError + "123456789\n"},
    {"error_two", "ER2\rab", 1, kError + "ab\n"},
    {"error_bare", "ER\r", 1, kError + "\n"},
    {"error_zero", "ER0\r", 1, kError + "\n"},
    {"error_one_byte", "ER1\rx", -1, kError + "x\n"},
    {"later_error_pair", "OK5ER2\rab", 1, kError + "ab\n"},
    {"later_ok_pair", "ER5OK3\rabc", 0, "abc\n"},
    {"line_feed_first", "OK3\r\nab", 0, "\nab\n"},
    {"longer_than_any_buffer", "OK600\r" + k600, 0, k600 + "\n"},
    {"bare_cr", "\r", -1, ""},
    {"cr_partner_of_o", "O\rK\r", -1, ""},
};

class PrintLine : public ScriptedPortTest, public ::testing::WithParamInterface<LineCase> {
protected:
    void check()
    {
        int result = 99;
        std::string printed = stdout_of([&] { result = SDoutputResultLine(); });
        EXPECT_EQ(result, GetParam().result);
        EXPECT_EQ(printed, GetParam().printed);
        EXPECT_EQ(scripted::unread(), "");
    }
};

TEST_P(PrintLine, ResultAndOutput)
{
    scripted::feed(GetParam().line);
    check();
}

TEST_P(PrintLine, EmptyReadsBetweenBytesChangeNothing)
{
    scripted::feed_between_empty_reads(GetParam().line);
    check();
}

INSTANTIATE_TEST_SUITE_P(Answers, PrintLine, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptedPortTest, ListingAnswerLostInItsHeaderEndsBySilence)
{
    answer_timeout = 30;
    scripted::feed("OK5");
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = SDoutputResultLine(); }), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(SDanswerStatus(), END_NO_ANSWER);
}

// A listing line is a name and a size: one beyond 64 KiB (a count beyond an
// int included) is garbled before a byte of it is printed, and one that has
// not ended within its answer's bound is unfinished where it stands, its
// line ended.
TEST_F(ScriptedPortTest, ListingLinesHaveABound)
{
    const std::pair<const char *, std::string> too_long[] = {
        {"OK65537\r", ""}, {"ER65537\r", ""}, {"OK2200000000\r", ""}};
    for (const auto &[header, printed] : too_long) {
        SCOPED_TRACE(header);
        scripted::reset();
        scripted::feed(std::string(header) + "abc");
        int result = 0;
        EXPECT_EQ(stdout_of([&] { result = SDoutputResultLine(); }), printed);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(SDanswerStatus(), END_GARBLED);
        EXPECT_EQ(scripted::unread(), "abc");
    }
    scripted::reset();
    const std::string longest(65536, 'n');
    scripted::feed("OK65536\r" + longest);
    EXPECT_EQ(stdout_of([] { SDoutputResultLine(); }), longest + "\n");
    EXPECT_EQ(SDanswerStatus(), END_ANSWERED);

    // A device streaming after a count of 2 000 000 000: bytes keep coming,
    // so silence would never end it.
    scripted::reset();
    answer_timeout = 200;
    scripted::feed("OK60000\r");
    scripted::feed_endlessly("entry ", 20000, 1);
    int result = 0;
    auto began = std::chrono::steady_clock::now();
    std::string printed = stdout_of([&] { result = SDoutputResultLine(); });
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(SDanswerStatus(), END_ANSWER_UNFINISHED);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_LT(printed.size(), 10000u);
}

TEST_F(ScriptedPortTest, ListingAnswerCutOffEndsItsLine)
{
    answer_timeout = 30;
    // On a terminal too, where a lead byte waits to see what follows it: a
    // line cut after one keeps it.
    const std::pair<std::string, std::string> cuts[] = {{"ab", "ab\n"}, {"ab\xC2", "ab\xC2\n"}};
    for (const auto &[sent, printed] : cuts) {
        SCOPED_TRACE(printed);
        scripted::reset();
        text_to_terminal = 1;
        scripted::feed("OK5\r" + sent);
        int result = 0;
        EXPECT_EQ(stdout_of([&] { result = SDoutputResultLine(); }), printed);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(SDanswerStatus(), END_NO_ANSWER);
    }
    text_to_terminal = 0;
}

// On a terminal a control byte of a name would move the cursor, clear the
// screen, retitle the window or forge a line; into a pipe or a file every
// byte goes as the card server sent it.
TEST_F(ScriptedPortTest, ControlBytesOfAListingShowAsQuestionMarksOnlyOnATerminal)
{
    const std::string name = std::string("a\x1B[2J\t\x1B]0;x\x07\nb\x7F\x00\x1F ~\x80\xFF", 21);
    const std::string answer = "OK" + std::to_string(name.size()) + "\r" + name;
    const std::pair<int, std::string> outputs[] = {
        {0, name + "\n"},
        {1, std::string("a?[2J\t?]0;x??b??? ~\x80\xFF") + "\n"},
    };
    for (const auto &[terminal, printed] : outputs) {
        SCOPED_TRACE(terminal);
        scripted::reset();
        text_to_terminal = terminal;
        scripted::feed(answer);
        EXPECT_EQ(stdout_of([] { SDoutputResultLine(); }), printed);
    }
}

} // namespace
