// SPDX-License-Identifier: MIT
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

TEST_F(ScriptedPortTest, ListingAnswerLostInItsHeaderOrWithACountBeyondAnIntEndsBySilence)
{
    answer_timeout = 30;
    const std::pair<const char *, std::string> cases[] = {{"OK5", ""},
                                                          {"OK2200000000\rabc", "abc\n"}};
    for (const auto &[line, printed] : cases) {
        SCOPED_TRACE(line);
        scripted::reset();
        scripted::feed(line);
        int result = 0;
        EXPECT_EQ(stdout_of([&] { result = SDoutputResultLine(); }), printed);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(SDanswerStatus(), SD_SILENT);
    }
}

TEST_F(ScriptedPortTest, ListingAnswerCutOffEndsItsLine)
{
    answer_timeout = 30;
    scripted::feed("OK5\rab");
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = SDoutputResultLine(); }), "ab\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(SDanswerStatus(), SD_SILENT);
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
        listing_to_terminal = terminal;
        scripted::feed(answer);
        EXPECT_EQ(stdout_of([] { SDoutputResultLine(); }), printed);
    }
}

} // namespace
