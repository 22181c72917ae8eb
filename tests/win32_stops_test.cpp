// SPDX-License-Identifier: MIT
// Stops on Windows as a real driver sees them, against the recording double
// with a line that takes time: the console handler only sets events, the
// I/O waits end on them, a first stop finishes the request on its way and a
// second stop or a closed window ends the run at once, at any rate.  Each
// row runs in a process of its own: the stops stay counted for the life of
// a process.
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "kernel32_double.h"
#include "platform.h"
#include "temp_dir.h"
#include "tool.h"
#include "win32_handler_calls.h"

namespace {

struct StopRow {
    const char *name;
    bool push;
    int baud;
    std::vector<std::pair<unsigned long long, DWORD>> events; // at these ticks
    unsigned long long answer_delay;                          // ms before each answer
    bool close_during_close = false; // a Ctrl-C comes while the port's handle closes
    bool driver_keeps_io = false;    // the driver ignores timeouts and cancels
};

// What a row's run ended with, told by the process it ran in.
struct StopOutcome {
    int status = -1;
    std::string out;
    std::string copied; // the pulled file, or every byte written to the line
    long long last_event_tick = 0;
    long long ended_tick = 0; // when the run's end was signalled
    bool touched = false;     // the handler touched the port
    std::size_t written = 0;
};

const std::string kBlockA = std::string(512, 'a');
const std::string kBlockB = std::string(512, 'b');

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes)
        text += {digits[c >> 4], digits[c & 15]};
    return text;
}

std::string unhex(const std::string &text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// What a pull's local file held before the run.
const std::string kEarlier = "an earlier copy";

// The run of a row, in the child: the double's line at the row's rate, the
// card's answers a request each, the console events at their ticks.
std::string run_row(const StopRow &row, const std::string &dir)
{
    kernel32::reset();
    kernel32::real_time_line();
    kernel32::set_tick(1000);
    ::setenv("CARDLINE_TEST_RECORDS", dir.c_str(), 1);
    const unsigned long long pace = 10000 / row.baud; // a byte's time, whole ms
    std::size_t gate = 9;                             // "AW /card\r" or "AR /card\r"
    kernel32::feed_answer(gate, "OK\r", row.answer_delay);
    if (row.push) {
        write_file(dir + "/local", kBlockA + kBlockB);
        for (int block = 0; block < 2; block++)
            kernel32::feed_answer(gate += 7 + 512, "OK\r", row.answer_delay);
    } else {
        write_file(dir + "/local", kEarlier);
        for (const std::string *block : {&kBlockA, &kBlockB})
            kernel32::feed_answer(gate += 7, "OK512\r" + *block, row.answer_delay, pace);
        kernel32::feed_answer(gate += 7, "OK0\r", row.answer_delay);
    }
    for (const auto &[tick, event] : row.events)
        kernel32::console_event_at(tick, event);
    if (row.close_during_close)
        kernel32::console_event_at_close(CTRL_C_EVENT);
    if (row.driver_keeps_io) {
        kernel32::ignore_timeouts();
        kernel32::ignore_cancel();
    }
    catch_interruptions();
    std::string local = dir + "/local";
    std::vector<std::string> args = {"program", "3", std::to_string(row.baud)};
    if (row.push)
        args.insert(args.end(), {local, "/card"});
    else
        args.insert(args.end(), {"/card", local});
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    std::string out = stdout_of([&] {
        int run = row.push ? pushcard_run(static_cast<int>(args.size()), argv.data())
                           : pullcard_run(static_cast<int>(args.size()), argv.data());
        status = finish(run);
    });
    long long ended = 0;
    for (const kernel32::Call &call : kernel32::calls())
        if (call.name == "SetEvent" && !call.from_handler)
            ended = static_cast<long long>(call.tick);
    auto sent = kernel32::console_events_sent();
    std::string copied = row.push ? kernel32::written() : read_file(local);
    return std::to_string(status) + "\n" + hex(out) + "\n" + hex(copied) + "\n" +
           std::to_string(sent.empty() ? -1 : static_cast<long long>(sent.back().first)) + "\n" +
           std::to_string(ended) + "\n" + (handler_touched_the_port() ? "1" : "0") + "\n";
}

// Runs the row in a process of its own: the stops stay counted for the
// life of a process.
StopOutcome in_own_process(const StopRow &row)
{
    TempDir dir;
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string told = run_row(row, dir.path());
        (void)!write(ends[1], told.data(), told.size());
        _exit(0);
    }
    close(ends[1]);
    std::string told;
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0)
        told.append(chunk, static_cast<std::size_t>(n));
    close(ends[0]);
    int wait_status = 0;
    EXPECT_EQ(waitpid(child, &wait_status, 0), child);
    std::istringstream lines(told);
    std::vector<std::string> fields;
    for (std::string field; std::getline(lines, field);)
        fields.push_back(field);
    StopOutcome outcome;
    if (fields.size() != 6) {
        ADD_FAILURE() << "the row's process told " << told;
        return outcome;
    }
    outcome.status = std::stoi(fields[0]);
    outcome.out = unhex(fields[1]);
    // The scratch folder's path, which the messages name, as DIR.
    for (std::size_t at = outcome.out.find(dir.path()); at != std::string::npos;
         at = outcome.out.find(dir.path()))
        outcome.out.replace(at, dir.path().size(), "DIR");
    outcome.copied = unhex(fields[2]);
    outcome.last_event_tick = std::stoll(fields[3]);
    outcome.ended_tick = std::stoll(fields[4]);
    outcome.touched = fields[5] == "1";
    return outcome;
}

std::string push_request(const std::string &block) { return "AP 512\r" + block; }

struct StopCase {
    StopRow row;
    int status;
    std::string out;
    std::string copied;  // the file pulled, or the bytes on the line
    long long within_ms; // from the last event to the run's end, at most (-1: not checked)
};

const std::string kInterrupted = "Error: interrupted\n";
const std::string kLeftAsItWas = "the local file DIR/local is left as it was\n";
const std::string kCardHolds0Or512 = "the card file /card is left incomplete: it holds 0 bytes, or "
                                     "512 with the block whose answer failed\n";
const std::string kSlowStop =
    "Stopping: finishing the request on its way to sd-server on COM3;\npress Ctrl-C again to "
    "stop at once\n";

// A first stop finishes the request on its way (a read is ended, a write goes
// out whole, the answer is read); a second stop and a closed window end the
// run at once, at any rate.  The stop never reads as a lost line.
// Laid out as a table.
// clang-format off
const StopCase kStops[] = {
    {{"first_stop_in_a_read", false, 115200, {{1500, CTRL_C_EVENT}}, 2000},
     1, kSlowStop + kInterrupted, kEarlier, -1},
    {{"first_stop_in_a_block_write", true, 1200, {{3000, CTRL_C_EVENT}}, 5},
     1, kInterrupted + kCardHolds0Or512, "AW /card\r" + push_request(kBlockA), -1},
    {{"first_stop_in_the_end_check", false, 115200, {{3600, CTRL_C_EVENT}}, 500},
     1, kInterrupted + kLeftAsItWas, kEarlier, -1},
    {{"second_stop_in_a_block_write_110", true, 110, {{20000, CTRL_C_EVENT}, {20200, CTRL_C_EVENT}}, 5},
     1, kInterrupted + kCardHolds0Or512, "", 100},
    {{"second_stop_in_a_block_write_1200", true, 1200, {{3000, CTRL_C_EVENT}, {3200, CTRL_C_EVENT}}, 5},
     1, kInterrupted + kCardHolds0Or512, "", 100},
    {{"second_stop_in_a_block_write_115200", true, 115200, {{1100, CTRL_C_EVENT}, {1101, CTRL_C_EVENT}}, 500},
     1, kInterrupted, "", 100},
    {{"close_event_mid_pull_110", false, 110, {{60000, CTRL_CLOSE_EVENT}}, 5},
     1, kInterrupted + kLeftAsItWas, kEarlier, 2000},
    {{"close_event_mid_pull_1200", false, 1200, {{7000, CTRL_CLOSE_EVENT}}, 5},
     1, kInterrupted + kLeftAsItWas, kEarlier, 2000},
    {{"close_event_mid_pull_115200", false, 115200, {{1600, CTRL_CLOSE_EVENT}}, 500},
     1, kInterrupted + kLeftAsItWas, kEarlier, 2000},
    // A driver that keeps the read past its cancel: the stop ends the run
    // once the cancel's bound has passed, the port given up as lost.
    {{"a_stop_the_driver_ignores", false, 115200, {{1500, CTRL_C_EVENT}}, 1000000, false, true},
     1, "Error: lost the line to sd-server on COM3\n", kEarlier, 5000},
    // The copy is whole; the stop still makes the run a failure, and one
    // that says so.
    {{"a_stop_while_the_port_closes", false, 115200, {}, 5, true},
     1, kInterrupted, kBlockA + kBlockB, -1},
};
// clang-format on

class Stops : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stops, EndTheRunAsTheyShouldAndNeverTouchThePortFromTheHandler)
{
    const StopCase &c = GetParam();
    StopOutcome r = in_own_process(c.row);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // A pull's file is compared whole, a push's line up to what the row names.
    if (c.row.push) {
        EXPECT_EQ(r.copied.substr(0, c.copied.size()), c.copied);
    } else {
        EXPECT_EQ(r.copied, c.copied);
    }
    EXPECT_FALSE(r.touched);
    if (c.within_ms >= 0) {
        EXPECT_GE(r.last_event_tick, 0);
        EXPECT_LE(r.ended_tick - r.last_event_tick, c.within_ms);
    }
    std::printf("%s: run ended %lld ms after the last event\n", c.row.name,
                r.ended_tick - r.last_event_tick);
}

INSTANTIATE_TEST_SUITE_P(Win32, Stops, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.row.name); });

} // namespace
