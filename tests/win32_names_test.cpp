// SPDX-License-Identifier: MIT
// Names as typed on Windows, against the double's wide calls: the command
// line read as wide text and kept as UTF-8, a card path in the ANSI code
// page (Windows-1252 here) or refused with the character it lacks, local
// files opened by their wide names, and a local name shown in the
// console's code page.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "kernel32_double.h"
#include "local.h"
#include "platform.h"
#include "temp_dir.h"

extern "C" int _dowildcard;

namespace {

class Names : public ::testing::Test {
protected:
    void SetUp() override { kernel32::reset(); }
    void TearDown() override { kernel32::reset(); }
    TempDir dir;
};

std::vector<std::string> arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

TEST(StartUp, OperandsAreNotExpandedAsWildcards) { EXPECT_EQ(_dowildcard, 0); }

struct TypedLine {
    const char *name;
    const char *command_line;
    std::vector<std::string> argv;
};

const TypedLine kTypedLines[] = {
    {"plain", "pullcard.exe COM3 /a.txt a.txt", {"pullcard.exe", "COM3", "/a.txt", "a.txt"}},
    {"letters_no_code_page_has",
     "pullcard.exe 3 /Ω.txt \"Ω folder\\ä 😀.txt\"",
     {"pullcard.exe", "3", "/Ω.txt", "Ω folder\\ä 😀.txt"}},
    {"empty_operand", "pushcard.exe \"\" x", {"pushcard.exe", "", "x"}},
    {"quoted_program",
     "\"C:\\Program Files\\cardline\\scancard.exe\" 3 \\logs",
     {"C:\\Program Files\\cardline\\scancard.exe", "3", "\\logs"}},
};

class CommandLine : public Names, public ::testing::WithParamInterface<TypedLine> {};

TEST_P(CommandLine, IsReadAsWideTextAndKeptAsUtf8)
{
    kernel32::set_command_line(GetParam().command_line);
    char program[] = "ansi.exe";
    char *ansi[] = {program, nullptr};
    int argc = 1;
    char **argv = ansi;
    command_line_as_typed(&argc, &argv);
    EXPECT_EQ(arguments(argc, argv), GetParam().argv);
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(kernel32::unfreed_blocks(), 0);
    for (int i = 0; i < argc; i++)
        std::free(argv[i]);
    std::free(argv);
}

INSTANTIATE_TEST_SUITE_P(Win32, CommandLine, ::testing::ValuesIn(kTypedLines),
                         [](const auto &info) { return std::string(info.param.name); });

// Where the wide command line cannot be had or converted, the C runtime's
// argv stays, and nothing is left allocated.
TEST_F(Names, ACommandLineThatCannotBeConvertedLeavesTheRuntimesArgv)
{
    const char *const failures[][2] = {
        {"CommandLineToArgvW", "1"},
        {"WideCharToMultiByte", "1"}, // the first operand's length
        {"WideCharToMultiByte", "2"},
        {"WideCharToMultiByte", "4"}, // a later operand's text
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(std::string(failure[0]) + " call " + failure[1]);
        kernel32::reset();
        kernel32::set_command_line("pullcard.exe 3 /Ω.txt");
        kernel32::fail_nth(failure[0], std::atoi(failure[1]));
        char program[] = "ansi.exe";
        char *ansi[] = {program, nullptr};
        int argc = 1;
        char **argv = ansi;
        command_line_as_typed(&argc, &argv);
        EXPECT_EQ(argc, 1);
        EXPECT_EQ(argv, ansi);
        EXPECT_EQ(kernel32::unfreed_blocks(), 0);
    }
}

struct CardPath {
    const char *name;
    std::string typed;
    std::string sent; // "" when refused
    std::string said;
};

const CardPath kCardPaths[] = {
    {"forward_slashes", "/logs/day1.txt", "/logs/day1.txt", ""},
    {"backslashes_are_the_cards_slashes", "\\logs\\day1.txt", "/logs/day1.txt", ""},
    {"letter_of_the_code_page", "/caf\xC3\xA9.txt", "/caf\xE9.txt", ""},
    {"euro_sign", "/\xE2\x82\xAC", "/\x80", ""},
    // Never a look-alike: Ω is no O on the card.
    {"letter_it_lacks", "/\xCE\xA9.txt", "",
     "Error: sdpathfilename has U+03A9, which the card's code page (1252) cannot carry\n"},
    {"first_lacking_after_one_it_has", "/\xC3\xA9\xC5\x81\xCE\xA9", "",
     "Error: sdpathfilename has U+0141, which the card's code page (1252) cannot carry\n"},
    {"beyond_the_basic_plane_named_whole", "/a\xF0\x9F\x98\x80", "",
     "Error: sdpathfilename has U+1F600, which the card's code page (1252) cannot carry\n"},
    {"first_beyond_the_basic_plane", "/\xF0\x90\x80\x80", "",
     "Error: sdpathfilename has U+10000, which the card's code page (1252) cannot carry\n"},
    {"above_the_surrogates_is_one_unit", "/\xEF\xBC\xA1\xF0\x9F\x98\x80", "",
     "Error: sdpathfilename has U+FF21, which the card's code page (1252) cannot carry\n"},
    {"lacking_after_a_control_byte", "/\x01\xCE\xA9", "",
     "Error: sdpathfilename has U+03A9, which the card's code page (1252) cannot carry\n"},
    {"lacking_at_the_start", "\xCE\xA9", "",
     "Error: sdpathfilename has U+03A9, which the card's code page (1252) cannot carry\n"},
};

class CardPathSent : public Names, public ::testing::WithParamInterface<CardPath> {};

TEST_P(CardPathSent, IsInTheAnsiCodePageOrRefused)
{
    const char *sent = nullptr;
    std::string said = stdout_of([&] { sent = card_path_as_sent(GetParam().typed.c_str()); });
    EXPECT_EQ(said, GetParam().said);
    if (GetParam().sent.empty()) {
        EXPECT_EQ(sent, nullptr);
        return;
    }
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(std::string(sent), GetParam().sent);
    std::free(const_cast<char *>(sent));
}

INSTANTIATE_TEST_SUITE_P(Win32, CardPathSent, ::testing::ValuesIn(kCardPaths),
                         [](const auto &info) { return std::string(info.param.name); });

// With the system code page UTF-8 ("Use Unicode UTF-8 for worldwide
// language support"), every letter has its place: none is refused.
TEST_F(Names, ACardPathInAUtf8SystemCodePageIsSentAsTyped)
{
    kernel32::set_ansi_code_page(CP_UTF8);
    for (const std::string typed : {"/caf\xC3\xA9.txt", "/\xCE\xA9.txt", "/\xE4\xB8\xAD.txt",
                                    "/a\xF0\x9F\x98\x80", "\\logs\\\xCE\xA9"}) {
        SCOPED_TRACE(typed);
        const char *sent = nullptr;
        EXPECT_EQ(stdout_of([&] { sent = card_path_as_sent(typed.c_str()); }), "");
        ASSERT_NE(sent, nullptr);
        std::string expected = typed;
        for (char &c : expected)
            if (c == '\\')
                c = '/';
        EXPECT_EQ(std::string(sent), expected);
        std::free(const_cast<char *>(sent));
    }
}

TEST_F(Names, ACardPathThatIsNoUtf8IsSentAsItCame)
{
    const char typed[] = "/caf\xE9.txt"; // not from the wide command line
    EXPECT_EQ(card_path_as_sent(typed), typed);
}

TEST_F(Names, ACardPathTheCodePageCannotTakeIsRefusedWithOneMessage)
{
    kernel32::fail_nth("WideCharToMultiByte", 1);
    const char *sent = reinterpret_cast<const char *>(1);
    EXPECT_EQ(stdout_of([&] { sent = card_path_as_sent("/a.txt"); }),
              "Error: sdpathfilename cannot be converted for the card\n");
    EXPECT_EQ(sent, nullptr);
}

TEST_F(Names, ALocalFileIsOpenedAndFoundByItsWideName)
{
    const std::string name = dir / "\xCE\xA9 f\xC3\xA4.bin";
    FILE *file = open_local_file(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputs("x\r\n", file), 1);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read_file(name), "x\r\n");
    EXPECT_EQ(kernel32::count("_wfopen"), 1);
    EXPECT_EQ(local_is_folder(name.c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "\xCE\xA9").c_str(), 0700), 0);
    EXPECT_EQ(local_is_folder((dir / "\xCE\xA9").c_str()), 1);
    EXPECT_EQ(local_is_folder((dir / "missing").c_str()), 0);
    EXPECT_EQ(kernel32::count("GetFileAttributesW"), 3);
}

// A name the conversion fails on part way is opened as it came, with
// nothing of the conversion left allocated.
TEST_F(Names, ANameWhoseConversionFailsIsOpenedAsItCame)
{
    const std::string name = dir / "plain.bin";
    kernel32::fail_nth("MultiByteToWideChar", 2); // the name's text, after its length
    FILE *file = open_local_file(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(kernel32::count("_wfopen"), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain.bin"});
}

// A name that is no UTF-8 did not come from the wide command line: the
// ANSI calls take it as it is.
TEST_F(Names, ANameThatIsNoUtf8GoesToTheAnsiCalls)
{
    const std::string name = dir / "caf\xE9";
    FILE *file = open_local_file(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(kernel32::count("_wfopen"), 0);
    EXPECT_EQ(local_is_folder(name.c_str()), 0);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
    EXPECT_EQ(local_is_folder(name.c_str()), 1);
    EXPECT_EQ(kernel32::count("GetFileAttributesA"), 2);
    EXPECT_EQ(kernel32::count("GetFileAttributesW"), 0);
}

struct Shown {
    const char *name;
    bool console;
    UINT console_code_page;
    std::string path;
    std::string shown;
};

const Shown kShown[] = {
    {"console_850", true, 850, "f\xC3\xA4.txt", "f\x84.txt"},
    {"console_866", true, 866, "\xD0\x9E\xD1\x82.txt", "\x8E\xE2.txt"},
    {"pipe_takes_the_ansi_page", false, 850, "f\xC3\xA4.txt", "f\xE4.txt"},
    {"lacking_is_a_question_mark", false, 850, "\xCE\xA9.txt", "?.txt"},
    {"no_utf8_as_it_is", true, 850, "f\xE4.txt", "f\xE4.txt"},
};

class LocalNameShown : public Names, public ::testing::WithParamInterface<Shown> {};

TEST_P(LocalNameShown, IsInTheCodePageOfWhereItGoes)
{
    // The local files' messages go to standard error.
    kernel32::set_consoles(false, GetParam().console, GetParam().console_code_page);
    EXPECT_EQ(std::string(local_name_shown(GetParam().path.c_str())), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Win32, LocalNameShown, ::testing::ValuesIn(kShown),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Names, ALocalNameShownIsBounded)
{
    const std::string long_name(3000, 'n');
    EXPECT_EQ(std::string(local_name_shown(long_name.c_str())), std::string(1023, 'n'));
}

// The size of a regular file, all 64 bits of it, and -1 for anything else.
TEST_F(Names, ALocalFileSizeIsWholeOrNone)
{
    const long long sizes[] = {0, 5, 0xFFFFFFFFll, 5ll << 30};
    for (long long size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = dir / "sparse";
        FILE *file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(::ftruncate(fileno(file), size), 0);
        EXPECT_EQ(local_file_size(file), size);
        ASSERT_EQ(std::fclose(file), 0);
    }
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    FILE *pipe = ::fdopen(pipe_ends[0], "rb");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(local_file_size(pipe), -1);
    ASSERT_EQ(std::fclose(pipe), 0);
    ASSERT_EQ(::close(pipe_ends[1]), 0);

    FILE *file = std::fopen((dir / "five").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputs("12345", file), 1);
    ASSERT_EQ(std::fflush(file), 0);
    kernel32::fail("GetFileSize", ERROR_ACCESS_DENIED);
    EXPECT_EQ(local_file_size(file), -1);
    ASSERT_EQ(std::fclose(file), 0);
}

} // namespace

namespace {

// A typed name whose last part is a device's with something after it is
// taken for the device by Windows, not for the file the user meant.
TEST(TypedNames, ADevicesNameWithMoreAfterItIsToldApart)
{
    for (const char *path :
         {"com3.txt", "aux.csv", "NUL:", "nul:.txt", "logs\\con.log", "C:prn.txt", "sub/lpt1 .log"})
        EXPECT_EQ(local_typed_name_is_device(path), 1) << path;
    for (const char *path : {"NUL", "con", "COM3", "day1.txt", "C:", "C:\\nul\\x.txt",
                             "\\\\.\\COM3", "\\\\?\\C:\\nul.txt", "null.txt"})
        EXPECT_EQ(local_typed_name_is_device(path), 0) << path;
}

// A name inside a folder: after its separator or a drive's colon as they
// stand, else after '/', or '\' in the \\?\ form.
TEST(TypedNames, ANameGoesInsideAFolderAsCopyPutsIt)
{
    const std::pair<const char *, const char *> rows[] = {
        {"C:", "C:day1.txt"},
        {"C:\\", "C:\\day1.txt"},
        {"C:\\logs", "C:\\logs/day1.txt"},
        {"logs/", "logs/day1.txt"},
        {"logs\\", "logs\\day1.txt"},
        {"logs", "logs/day1.txt"},
        {"\\\\?\\C:\\logs", "\\\\?\\C:\\logs\\day1.txt"},
        {"\\\\?\\C:\\logs\\", "\\\\?\\C:\\logs\\day1.txt"},
        {"\\\\server\\share", "\\\\server\\share/day1.txt"},
    };
    for (const auto &[folder, inside] : rows) {
        char joined[64];
        ASSERT_EQ(local_path_inside(folder, "day1.txt", joined, sizeof joined), 1) << folder;
        EXPECT_STREQ(joined, inside) << folder;
    }
    char small[8];
    EXPECT_EQ(local_path_inside("C:\\logs", "day1.txt", small, sizeof small), 0);
}

} // namespace
