// SPDX-License-Identifier: MIT
// Ctrl-C and the console's other events on Windows, against the recording
// double: the first Ctrl-C purges the port's pending reads so that the read
// loop ends at once, the second its writes too; a closed window stops at
// once and waits for the run to end; the program's status is a failure.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "temp_dir.h"
#include "kernel32_double.h"
#include "win32_handler_calls.h"
#include "local.h"
#include "platform.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

namespace {

// One process, one test: the stops stay counted for the life of the process.
TEST(Win32Console, CtrlCFinishesTheRequestASecondStopsAtOnceAClosedWindowEndsCleanly)
{
    kernel32::reset();
    catch_interruptions();
    EXPECT_EQ(kernel32::count("SetConsoleCtrlHandler"), 1);
    EXPECT_EQ(kernel32::count("CreateEventA"), 1);
    ASSERT_EQ(OpenComport(2, 9600, 250, 1), 0);
    port = 2;
    answer_timeout = 10000;
    // Events Windows does not send to programs go on to the default handler.
    EXPECT_EQ(kernel32::console_event(3), FALSE);
    EXPECT_EQ(ComportInterrupted(), 0);
    const int purges_at_open = kernel32::count("PurgeComm");

    kernel32::feed_read("O");
    EXPECT_EQ(kernel32::console_event(CTRL_C_EVENT), TRUE); // the process is not ended
    EXPECT_EQ(ComportStops(), 1);
    // The handler only sets the stop event: the main thread ends its own I/O.
    EXPECT_EQ(kernel32::count("PurgeComm"), purges_at_open);
    EXPECT_FALSE(handler_touched_the_port());
    int reads_before = kernel32::count("ReadFile");
    // The port's own reads end at once, and its writes go on: the request
    // on its way goes out whole.
    EXPECT_EQ(ReceiveByte(2), -1);
    EXPECT_EQ(kernel32::count("ReadFile"), reads_before);
    EXPECT_EQ(ComportFailed(2), 0); // a stop, not a failure
    const int writes_before = kernel32::count("WriteFile");
    EXPECT_EQ(SendByte(2, 'w'), 1);
    EXPECT_EQ(kernel32::count("WriteFile"), writes_before + 1);
    EXPECT_EQ(rx_wait(2), -1);
    EXPECT_EQ(SDanswerStatus(), END_STOPPED);
    EXPECT_EQ(kernel32::count("ReadFile"), reads_before); // not one more read
    // Ctrl-C is no reader going away: the run says why it ends.
    EXPECT_EQ(interruption_is_quiet(), 0);
    EXPECT_EQ(stdout_of([] { report_interruption(); }), "Error: interrupted\n");
    // Taken, the first stop lets reads go on: the request's answer is read.
    ComportTakeStop();
    EXPECT_EQ(ReceiveByte(2), 'O');

    EXPECT_EQ(kernel32::console_event(CTRL_BREAK_EVENT), TRUE);
    EXPECT_EQ(ComportStops(), 2);
    EXPECT_EQ(kernel32::count("PurgeComm"), purges_at_open);
    EXPECT_EQ(ReceiveByte(2), -1);
    EXPECT_EQ(SendByte(2, 'x'), 0); // nothing more reaches the device
    EXPECT_EQ(ComportFailed(2), 0); // a stop, not a lost line

    // The window closes: the handler waits (bounded) for the run's end,
    // which finish signals once output is flushed.  Output still queued is
    // dropped by the close, on the main thread.
    EXPECT_EQ(kernel32::count("WaitForSingleObject"), 0);
    EXPECT_EQ(CloseComport(2), 1);
    EXPECT_EQ(kernel32::count("PurgeComm"), purges_at_open + 1);
    const std::size_t before_finish = kernel32::calls().size();
    EXPECT_EQ(finish(0), 1);
    // finish sets one event, the one the handler of a close waits on: so
    // the handler lets Windows end the process as soon as the run is over.
    const std::vector<kernel32::Call> finished(kernel32::calls().begin() + before_finish,
                                               kernel32::calls().end());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].name, "SetEvent");
    for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT})
        EXPECT_EQ(kernel32::console_event(event), TRUE);
    EXPECT_EQ(kernel32::count("WaitForSingleObject"), 2); // a logoff is no stop
    const kernel32::Call &wait = kernel32::calls().back();
    EXPECT_EQ(wait.name, "WaitForSingleObject");
    EXPECT_EQ(wait.args[0], finished[0].args[0]);
    EXPECT_EQ(wait.args[1], 4000u); // less than the 5 s Windows gives
    EXPECT_FALSE(handler_touched_the_port());
    EXPECT_EQ(finish(1), 1);
}

// Two stops taken at once: the program has seen both, so reads go on (the
// run ends the request it finishes at once), and writes stay cut.  A
// process of its own, for its stops.
TEST(Win32Console, TwoStopsTakenAtOnceLetReadsGoOnAndKeepWritesCut)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kernel32::reset();
        // A line that takes time: the read waits, on its event and the stop's.
        kernel32::real_time_line();
        catch_interruptions();
        if (OpenComport(2, 9600, 250, 0) != 0)
            _exit(2);
        kernel32::feed_answer(0, "O", 10);
        (void)kernel32::console_event(CTRL_C_EVENT);
        (void)kernel32::console_event(CTRL_C_EVENT);
        ComportTakeStop();
        if (ReceiveByte(2) != 'O')
            _exit(3);
        if (SendByte(2, 'x') != 0)
            _exit(4);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not opened, 3: a read was cut, 4: a write went on";
}

// Standard output on descriptor 1 for the life of the object: a
// pseudo-terminal's slave, standing in for a console, or a pipe's end.
class StdoutOn {
public:
    explicit StdoutOn(bool terminal)
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        EXPECT_GE(saved_, 0);
        if (terminal) {
            other_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(other_, 0);
            EXPECT_EQ(grantpt(other_), 0);
            EXPECT_EQ(unlockpt(other_), 0);
            int slave = open(ptsname(other_), O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(slave, 0);
            EXPECT_GE(dup2(slave, STDOUT_FILENO), 0);
            EXPECT_EQ(close(slave), 0);
        } else {
            int ends[2];
            EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
            EXPECT_GE(dup2(ends[1], STDOUT_FILENO), 0);
            EXPECT_EQ(close(ends[1]), 0);
            other_ = ends[0];
        }
    }
    ~StdoutOn()
    {
        EXPECT_GE(dup2(saved_, STDOUT_FILENO), 0);
        EXPECT_EQ(close(saved_), 0);
        EXPECT_EQ(close(other_), 0);
    }
    StdoutOn(const StdoutOn &) = delete;
    StdoutOn &operator=(const StdoutOn &) = delete;

private:
    int saved_ = -1;
    int other_ = -1;
};

// Device text is mapped for a console (a character device to the C
// runtime) and goes as sent into a pipe or a file.
TEST(Win32Console, OutputIsATerminalOnAConsoleOnly)
{
    {
        StdoutOn console(true);
        EXPECT_EQ(output_is_terminal(), 1);
    }
    {
        StdoutOn pipe(false);
        EXPECT_EQ(output_is_terminal(), 0);
    }
}

// A local file's reason is the system's, for standard error: converted when
// that is a console, and the C runtime's when the system kept no code.
TEST(Win32Console, ALocalFilesReasonIsTheSystemsForStandardError)
{
    kernel32::reset();
    kernel32::set_system_text(112, "Nicht gen\xFCgend Speicher \xE4.\r\n");
    kernel32::fail("CreateFileA", 112); // leaves 112 for GetLastError
    (void)CreateFileA("x", 0, 0, nullptr, 0, 0, nullptr);
    EXPECT_STREQ(local_file_reason(), "Nicht gen\xFCgend Speicher \xE4");
    kernel32::set_consoles(false, true, 850);
    EXPECT_STREQ(local_file_reason(), "Nicht gen?gend Speicher \x84");
    kernel32::reset();
    errno = ENOENT;
    EXPECT_STREQ(local_file_reason(), strerror(ENOENT));
}

// A card path is sent in the ANSI code page (1252 here: ä is 0xE4); the
// refusal that echoes it shows it in the console's (850: 0x84), and into a
// pipe as sent.
TEST(Win32Console, ARefusedCardPathIsEchoedInTheConsolesCodePage)
{
    for (bool console : {true, false}) {
        SCOPED_TRACE(console ? "console" : "pipe");
        kernel32::reset();
        kernel32::set_consoles(console, false, 850);
        std::string said = stdout_of([] { report_card_file_refused("/Ger\xE4t.txt"); });
        EXPECT_EQ(said.substr(0, said.find('\n') + 1),
                  console ? "Error: Unable to open nodefile /Ger\x84t.txt\n"
                          : "Error: Unable to open nodefile /Ger\xE4t.txt\n");
    }
}

// Each event in a process of its own, since the stops stay counted for its
// life: a closed window, a logoff and a shutdown each count two stops (the
// run ends at once) and end with status 1; with no event a run's status is
// its own.
[[noreturn]] void run_with_event(int event)
{
    kernel32::reset();
    catch_interruptions();
    int handled = event < 0 ? TRUE : kernel32::console_event(static_cast<DWORD>(event));
    int exact = finish(0);
    _exit(handled == TRUE ? 10 * ComportStops() + exact : 99);
}

TEST(Win32Console, EachEventCountsItsStopsAndTheRunsStatus)
{
    // A fresh process per case, not a fork of this one, whose stops the
    // tests before have counted.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<int, int> cases[] = {
        {-1, 0},                   // no event: status 0
        {CTRL_C_EVENT, 11},        // one stop, status 1
        {CTRL_BREAK_EVENT, 11},    // the same
        {CTRL_CLOSE_EVENT, 21},    // two stops, status 1
        {CTRL_LOGOFF_EVENT, 0},    // a service's, for any user: no stop
        {CTRL_SHUTDOWN_EVENT, 21}, // the same
    };
    for (const auto &[event, code] : cases) {
        SCOPED_TRACE(event);
        EXPECT_EXIT(run_with_event(event), ::testing::ExitedWithCode(code), "");
    }
}

// A write that failed because the reader went away, as the C runtime or
// the system says it, and any other failure, which the run reports.
TEST(Win32Console, AReaderGoneIsToldFromEveryOtherWriteFailure)
{
    const struct {
        int error;
        DWORD code;
        int gone;
    } writes[] = {
        {EPIPE, ERROR_SUCCESS, 1},    {EINVAL, ERROR_BROKEN_PIPE, 1},
        {EINVAL, ERROR_NO_DATA, 1},   {EINVAL, ERROR_PIPE_NOT_CONNECTED, 1},
        {ENOSPC, ERROR_DISK_FULL, 0}, {EINVAL, ERROR_GEN_FAILURE, 0},
        {EIO, ERROR_SUCCESS, 0},
    };
    for (const auto &write : writes) {
        SCOPED_TRACE(std::to_string(write.error) + " " + std::to_string(write.code));
        SetLastError(write.code);
        errno = write.error;
        EXPECT_EQ(output_reader_gone(), write.gone);
    }
}

} // namespace
