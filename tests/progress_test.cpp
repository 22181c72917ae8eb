// SPDX-License-Identifier: MIT
// --progress on a scripted clock and a standard error that is a terminal or
// not: the first line once there is a rate, at most four a second, the
// rate and share so far, spaces over a longer line before, the total at the
// end, and a message after it on a line of its own.
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "progress.h"

namespace {
long long now_ms = 0;
bool terminal = true;
} // namespace

// What progress.cpp takes from the port module and the platform.
long long ComportClockMs(void) { return now_ms; }
int error_is_terminal(void) { return terminal ? 1 : 0; }

namespace {

// A copy as a run makes it: the option given or not, then each step at its
// time (moved bytes, or -1 for the end, -2 for a message after it).
struct Step {
    long long at;
    int moved;
};
constexpr int kEnd = -1;
constexpr int kBreak = -2;

struct Copy {
    const char *name;
    bool asked;
    bool to_terminal;
    long long total;
    std::vector<Step> steps;
    std::string shown;
    bool verify_pass = false; // the second pass of --verify
};

const Copy kCopies[] = {
    {"not_asked", false, true, 1000, {{300, 512}, {600, 488}, {700, kEnd}}, ""},
    {"not_a_terminal", true, false, 1000, {{300, 512}, {600, 488}, {700, kEnd}}, ""},
    {"first_line_once_a_quarter_second_has_passed",
     true,
     true,
     1000,
     {{249, 100}, {250, 100}, {260, 100}, {499, 100}, {500, 100}, {900, 500}, {1000, kEnd}},
     "\r200 bytes, 800 bytes/s, 20%\r500 bytes, 1000 bytes/s, 50%\r1000 bytes, 1111 bytes/s, 100%"
     "\r1000 bytes, 1000 bytes/s, 100%\n"},
    {"unknown_total_has_no_share",
     true,
     true,
     -1,
     {{300, 3000}, {400, kEnd}},
     "\r3000 bytes, 10000 bytes/s\r3000 bytes, 7500 bytes/s \n"},
    {"empty_file_ends_with_its_total", true, true, 0, {{0, kEnd}}, "\r0 bytes, 0 bytes/s\n"},
    {"shorter_line_covers_the_longer",
     true,
     true,
     -1,
     {{250, 100000}, {5000, 0}, {5000, kEnd}},
     "\r100000 bytes, 400000 bytes/s\r100000 bytes, 20000 bytes/s \r100000 bytes, 20000 "
     "bytes/s\n"},
    {"message_after_a_line",
     true,
     true,
     1000,
     {{300, 512}, {310, kBreak}, {400, kEnd}},
     "\r512 bytes, 1706 bytes/s, 51%\n"},
    // A message before any line has been drawn needs no line of its own.
    {"message_before_any_line", true, true, 1000, {{100, 512}, {110, kBreak}, {400, kEnd}}, ""},
    {"a_message_after_the_end_adds_nothing",
     true,
     true,
     10,
     {{300, 10}, {300, kEnd}, {310, kBreak}},
     "\r10 bytes, 33 bytes/s, 100%\r10 bytes, 33 bytes/s, 100%\n"},
    {"one_byte_file", true, true, 1, {{0, 1}, {0, kEnd}}, "\r1 bytes, 0 bytes/s, 100%\n"},
    {"a_rate_after_one_ms",
     true,
     true,
     100,
     {{1, 100}, {1, kEnd}},
     "\r100 bytes, 100000 bytes/s, 100%\n"},
    // The verify pass of --verify says which pass it is.
    {"a_verify_pass_says_so",
     true,
     true,
     1000,
     {{300, 512}, {600, 488}, {700, kEnd}},
     "\rverify: 512 bytes, 1706 bytes/s, 51%\rverify: 1000 bytes, 1666 bytes/s, 100%"
     "\rverify: 1000 bytes, 1428 bytes/s, 100%\n",
     true},
    {"five_gibibytes",
     true,
     true,
     5ll << 30,
     {{1000, 1 << 30}, {2000, 1 << 30}, {2000, kEnd}},
     "\r1073741824 bytes, 1073741824 bytes/s, 20%\r2147483648 bytes, 1073741824 bytes/s, 40%"
     "\r2147483648 bytes, 1073741824 bytes/s, 40%\n"},
};

// The copy in a process of its own, as a run is (the option, once given,
// stays for the process's life): what it wrote to standard error.
std::string shown_by(const Copy &copy)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return "pipe failed";
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        if (::dup2(pipe_ends[1], STDERR_FILENO) < 0)
            ::_exit(2);
        terminal = copy.to_terminal;
        now_ms = 0;
        if (copy.asked)
            progress_asked();
        if (copy.verify_pass)
            progress_begin_verify(copy.total);
        else
            progress_begin(copy.total);
        for (const Step &step : copy.steps) {
            now_ms = step.at;
            if (step.moved == kEnd)
                progress_end();
            else if (step.moved == kBreak)
                progress_break();
            else
                progress_moved(step.moved);
        }
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string shown;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = -1;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the copy's process failed";
    return shown;
}

class Progress : public ::testing::TestWithParam<Copy> {};

TEST_P(Progress, ShowsTheCopySoFar) { EXPECT_EQ(shown_by(GetParam()), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(Steps, Progress, ::testing::ValuesIn(kCopies),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
