// SPDX-License-Identifier: MIT
// The edges of a run around the programs: stop signals in the middle of a
// transfer, a reader that goes away, standard output that cannot be written
// or is a terminal, and a folder given as the file to push.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// What `stty -g` says of the line the programs open.
std::string line_settings(const std::string &link)
{
    ProcessResult r = run_process({"stty", "-g", "-F", link}, 10000);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bool exclusive_mode(const std::string &link)
{
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(close(fd), 0);
    return exclusive != 0;
}

class Interrupted : public EndToEnd {
protected:
    // How many requests the emulator has logged so far.
    std::size_t logged_requests() { return requests().size(); }

    // Waits (bounded) until the emulator has logged at least n requests.
    bool wait_for_requests(std::size_t n, int limit_ms)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
        while (logged_requests() < n) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

// --- stop signals ---------------------------------------------------------------

TEST_F(Interrupted, AStopSignalMidPullLeavesTheLocalFileAndTheLineAsFound)
{
    // Windows has no such signals; Wine turns SIGINT into the console's
    // Ctrl-C event.
    // SIGQUIT (Ctrl-\) ends with its default, a core, once the line is as
    // found; no core file is wanted here.
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    if (p.windows)
        signals = {SIGINT};
    struct rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    // Long enough that a loaded machine cannot end the pull before the
    // stop (about 90 s at the rate), with blocks that take 45 ms each, so
    // that finishing the one on its way never takes the second after which
    // a notice says so.
    const std::string data = random_bytes(2000 * 512, 3);
    write_file(dir / "card/big.bin", data);
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        write_file(dir / "work/big.bin", "the copy pulled before");
        auto emulator = serve();
        std::string found = line_settings(p.port_link(1));
        BackgroundProcess program(p.command("pullcard", {"1", "115200", "/big.bin", "big.bin"}),
                                  dir / "work");
        ASSERT_TRUE(wait_for_requests(5, 60000)); // the open and four blocks asked for
        auto signalled = Clock::now();
        program.signal(sig);
        ASSERT_TRUE(program.wait_exit(10000));
        auto took = Clock::now() - signalled;
        // Within one read timeout, and the rest of the block being answered.
        EXPECT_LT(took, std::chrono::seconds(5));
        if (p.windows)
            EXPECT_NE(program.status(), 0);
        else
            EXPECT_EQ(program.status(), 128 + sig);
        EXPECT_EQ(program.out(),
                  out("Error: interrupted\nthe local file big.bin is left as it was\n"));
        EXPECT_EQ(read_file(dir / "work/big.bin"), "the copy pulled before");
        EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{"big.bin"});
        if (!p.windows) {
            EXPECT_EQ(line_settings(p.port_link(1)), found);
            EXPECT_FALSE(exclusive_mode(p.port_link(1)));
        }
    }
}

// A background job of a shell script ignores SIGINT on purpose, and a
// program started so keeps ignoring it: the copy runs to its end.
TEST_F(Interrupted, AStopSignalIgnoredAtStartStaysIgnored)
{
    if (p.windows)
        GTEST_SKIP() << "Windows has no ignored signals to inherit";
    const std::string data = random_bytes(8 * 512, 8);
    write_file(dir / "card/big.bin", data);
    auto emulator = serve({"--slow", "1"});
    std::vector<std::string> argv = {"bash", "-c", "trap '' INT; exec \"$@\"", "_"};
    for (const std::string &arg : p.command("pullcard", {"1", "115200", "/big.bin", "big.bin"}))
        argv.push_back(arg);
    BackgroundProcess program(argv, dir / "work");
    ASSERT_TRUE(wait_for_requests(3, 60000));
    program.signal(SIGINT);
    ASSERT_TRUE(program.wait_exit(60000));
    EXPECT_EQ(program.status(), 0);
    EXPECT_EQ(program.out(), "");
    EXPECT_TRUE(same_bytes(read_file(dir / "work/big.bin"), data));
}

// A finish that takes over a second says so while it waits: the notice is
// flushed at once, also into a pipe, not with the rest at the end.
TEST_F(Interrupted, TheStoppingNoticeComesWhileTheFinishWaits)
{
    if (p.windows)
        GTEST_SKIP() << "a stop signal is POSIX's; the console's events are tabled on the double";
    write_file(dir / "card/slow.bin", random_bytes(2000, 4));
    auto emulator = serve({"--delay", "2=4000"});
    BackgroundProcess program(p.command("pullcard", {"1", "115200", "/slow.bin", "slow.bin"}),
                              dir / "work");
    ASSERT_TRUE(wait_for_requests(2, 60000));
    program.signal(SIGTERM);
    EXPECT_EQ(program.read_line(3000),
              "Stopping: finishing the request on its way to sd-server on " + p.port_name(1) + ";");
    EXPECT_EQ(program.read_line(1000), "stop it again to stop at once");
    EXPECT_TRUE(program.running()) << "the notice came only at the end";
    ASSERT_TRUE(program.wait_exit(20000));
    EXPECT_EQ(program.out(), "Error: interrupted\nno local file slow.bin is made\n");
}

// A stop in the middle of a push: the block on its way is finished, the
// card holds whole blocks, and the line is left as found.
TEST_F(Interrupted, AStopSignalMidPushLeavesTheLineAsFound)
{
    if (p.windows)
        GTEST_SKIP() << "the line's settings are Linux's to check";
    // Long enough that a loaded machine cannot end the push before the stop
    // (about 90 s at the rate): a push that ended exact would say nothing
    // of the card file.
    const std::string data = random_bytes(2000 * 512, 9);
    write_file(dir / "work/big.bin", data);
    auto emulator = serve();
    std::string found = line_settings(p.port_link(1));
    BackgroundProcess program(p.command("pushcard", {"1", "115200", "big.bin", "/big.bin"}),
                              dir / "work");
    ASSERT_TRUE(wait_for_requests(5, 60000));
    program.signal(SIGTERM);
    ASSERT_TRUE(program.wait_exit(10000));
    EXPECT_EQ(program.status(), 128 + SIGTERM);
    std::string card = read_file(dir / "card/big.bin");
    // The block on its way went out whole; whether the card took it is what
    // the message cannot know.  A stop between two blocks leaves no doubt.
    EXPECT_EQ(card.size() % 512, 0u);
    ASSERT_GE(card.size(), 512u);
    const std::string said = "Error: interrupted\nthe card file /big.bin is left incomplete: it "
                             "holds ";
    const std::string taken = std::to_string(card.size() - 512) + " bytes, or " +
                              std::to_string(card.size()) + " with the block whose answer failed\n";
    const std::string whole = std::to_string(card.size()) + " bytes, or " +
                              std::to_string(card.size() + 512) +
                              " with the block whose answer failed\n";
    const std::string between = std::to_string(card.size()) + " bytes\n";
    EXPECT_TRUE(program.out() == said + taken || program.out() == said + whole ||
                program.out() == said + between)
        << program.out();
    EXPECT_TRUE(same_bytes(card, data.substr(0, card.size())));
    EXPECT_EQ(line_settings(p.port_link(1)), found);
    EXPECT_FALSE(exclusive_mode(p.port_link(1)));
}

// Started with standard streams closed, a program's port would take one of
// their descriptors, and a message to that stream would reach the device:
// the local name's 'A' would start a request there.  The port's record and
// the wake pipe take the lowest free descriptors first, so the case runs
// without a record (its folder cannot be made).  The streams are refilled
// first, so nothing but the next run's requests reaches the device.
TEST_F(Interrupted, WithStandardStreamsClosedNoMessageReachesTheDevice)
{
    if (p.windows)
        GTEST_SKIP() << "Windows hands the port a handle of its own";
    const std::pair<const char *, const char *> closed_sets[] = {
        {"standard error", "exec 2>&-; CARDLINE_TEST_RECORDS=/no/such/folder exec \"$@\""},
        {"all three", "exec 0<&- 1>&- 2>&-; CARDLINE_TEST_RECORDS=/no/such/folder exec \"$@\""},
    };
    for (const auto &[name, closing] : closed_sets) {
        SCOPED_TRACE(name);
        auto emulator = serve();
        std::vector<std::string> argv = {"bash", "-c", closing, "_"};
        for (const std::string &arg :
             p.command("pushcard", {"1", "115200", "Absent.bin", "/x.bin"}))
            argv.push_back(arg);
        ProcessResult closed = run_process(argv, kToolLimitMs, dir / "work");
        EXPECT_EQ(closed.status, 1);
        ProcessResult next = tool("scancard", {"1", "115200", "/"});
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_EQ(next.out.find("ERROR"), std::string::npos) << next.out;
        EXPECT_EQ(requests(), (std::vector<std::string>{"AB /\\r", "AM\\r", "AM\\r"}));
        emulator.reset();
        fs::remove(dir / "log");
    }
}

TEST_F(Interrupted, AReaderThatGoesAwayEndsTheListingQuietly)
{
    if (p.windows)
        GTEST_SKIP() << "a Windows pipe has no SIGPIPE";
    // Each entry is handed on as it comes: a listing whose reader goes
    // away ends by SIGPIPE at the next entry, without a word; a short one
    // may be over before head has gone, and is then exact.
    struct Case {
        const char *folder;
        int lines;
        int status;
    };
    for (int i = 0; i < 400; i++)
        write_file(dir / ("card/docs/file" + std::to_string(i) + ".txt"), "x");
    fs::create_directories(dir / "card/small");
    write_file(dir / "card/small/one.txt", "1");
    fs::create_directories(dir / "card/some");
    for (int i = 0; i < 150; i++)
        write_file(dir / ("card/some/file" + std::to_string(i) + ".txt"), "x");
    auto emulator = serve();
    const Case cases[] = {
        {"/small", 1, -1}, {"/some", 1, 128 + SIGPIPE}, {"/docs", 2, 128 + SIGPIPE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> pipeline = {"bash", "-c",
                                             "\"$@\" | head -" + std::to_string(c.lines) +
                                                 "; echo \"status ${PIPESTATUS[0]}\" >&2",
                                             "_"};
        for (const std::string &arg : p.command("scancard", {"1", "115200", c.folder}))
            pipeline.push_back(arg);
        ProcessResult r = run_process(pipeline, kToolLimitMs, dir / "work");
        if (c.status < 0) {
            EXPECT_TRUE(r.err == "status 0\n" ||
                        r.err == "status " + std::to_string(128 + SIGPIPE) + "\n")
                << r.err;
        } else {
            EXPECT_EQ(r.err, "status " + std::to_string(c.status) + "\n");
        }
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.lines);
        EXPECT_FALSE(exclusive_mode(p.port_link(1)));
    }
    // With SIGPIPE ignored from the start (as the caller left it), the
    // reader's going away is a failed write: status 1, still without a
    // word, the line as found.
    std::vector<std::string> ignoring = {
        "bash", "-c", "trap '' PIPE; \"$@\" | head -2; echo \"status ${PIPESTATUS[0]}\" >&2", "_"};
    for (const std::string &arg : p.command("scancard", {"1", "115200", "/docs"}))
        ignoring.push_back(arg);
    ProcessResult r = run_process(ignoring, kToolLimitMs, dir / "work");
    EXPECT_EQ(r.err, "status 1\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    EXPECT_FALSE(exclusive_mode(p.port_link(1)));
}

// A listing streams into a pipe: on a slow listing (about half a second an
// entry, 40 of them) head -3 has its three lines as soon as they come, long
// before the listing's end would let a buffered one reach the pipe, and the
// run ends by the broken pipe at a later entry, without a word.
TEST_F(Interrupted, AListingIntoAPipeStreams)
{
    if (p.windows)
        GTEST_SKIP() << "a Windows pipe has no SIGPIPE";
    fs::create_directories(dir / "card/many");
    for (int i = 0; i < 40; i++)
        write_file(dir / ("card/many/file" + std::to_string(i) + ".txt"), "x");
    auto emulator = serve({"--slow", "10"});
    // head's own time, from the pipeline's start to its third line.
    std::vector<std::string> pipeline = {
        "bash", "-c",
        "start=$(date +%s%N); \"$@\" | { head -3; echo \"head $(( ($(date +%s%N) - start) / "
        "1000000 ))\" >&2; }; echo \"status ${PIPESTATUS[0]}\" >&2",
        "_"};
    for (const std::string &arg : p.command("scancard", {"1", "115200", "/many"}))
        pipeline.push_back(arg);
    ProcessResult r = run_process(pipeline, kToolLimitMs, dir / "work");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    long head_ms = -1;
    char status[32] = "";
    ASSERT_EQ(std::sscanf(r.err.c_str(), "head %ld\nstatus %31s", &head_ms, status), 2) << r.err;
    EXPECT_LT(head_ms, 8000) << "the three lines came only with the listing's end";
    EXPECT_EQ(std::string(status), std::to_string(128 + SIGPIPE));
    EXPECT_FALSE(exclusive_mode(p.port_link(1)));
}

// A local file that is a pipe whose reader has gone is a failed write of the
// copy, not a reader of the output that asked for no more: status 1 and the
// local file's message.
TEST_F(Interrupted, ALocalPipeWhoseReaderWentIsAFailedWrite)
{
    if (p.windows)
        GTEST_SKIP() << "a Windows pipe has no SIGPIPE";
    // More than the pipe and the output buffer hold, so a write meets the
    // closed pipe while blocks are still coming.
    write_file(dir / "card/big.bin", random_bytes(200 * 1024, 9));
    auto emulator = serve();
    std::vector<std::string> argv = {
        "bash", "-c", "mkfifo out.fifo && { head -c 100 out.fifo >/dev/null & } && exec \"$@\"",
        "_"};
    for (const std::string &arg : p.command("pullcard", {"1", "115200", "/big.bin", "out.fifo"}))
        argv.push_back(arg);
    ProcessResult r = run_process(argv, kToolLimitMs, dir / "work");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Unable to write localfile out.fifo\nout.fifo: Broken pipe\n"
                     "the local file out.fifo is incomplete\n");
    EXPECT_FALSE(exclusive_mode(p.port_link(1)));
}

// A stop while the run waits on its local file (a FIFO no one writes to, a
// pipe no one reads) is an interruption like any other, not a failed read
// or write of the file.
TEST_F(Interrupted, AStopWhileTheLocalFileWaitsIsAnInterruption)
{
    if (p.windows)
        GTEST_SKIP() << "a Windows pipe is not cut short by Ctrl-C";
    write_file(dir / "card/big.bin", random_bytes(200 * 1024, 4));
    auto emulator = serve();
    const std::string fifo = dir / "work/local.fifo";
    for (bool push : {true, false}) {
        SCOPED_TRACE(push ? "pushcard reading a FIFO" : "pullcard writing a full pipe");
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Held open at both ends, so the program's open does not wait, and
        // then never written to, or never read.
        int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        std::size_t asked = requests().size();
        BackgroundProcess program(
            push ? p.command("pushcard", {"1", "115200", "local.fifo", "/pushed.bin"})
                 : p.command("pullcard", {"1", "115200", "/big.bin", "local.fifo"}),
            dir / "work");
        if (push) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else {
            // Until the pipe is full and the program waits on it.
            auto until = Clock::now() + std::chrono::seconds(20);
            int queued = 0;
            while ((ioctl(held, FIONREAD, &queued) != 0 || queued < 65536) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(queued, 65536);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        program.signal(SIGTERM);
        ASSERT_TRUE(program.wait_exit(10000));
        EXPECT_EQ(program.status(), 128 + SIGTERM);
        // A FIFO is written as it stands.
        EXPECT_EQ(program.out(), push ? "Error: interrupted\n"
                                      : "Error: interrupted\nthe local file local.fifo is "
                                        "incomplete\n");
        EXPECT_EQ(program.err(), "");
        if (push) {
            EXPECT_EQ(requests().size(), asked); // nothing reached the card
        }
        EXPECT_EQ(close(held), 0);
        EXPECT_FALSE(exclusive_mode(p.port_link(1)));
    }
}

// A stop while a slow card still owes its answer: the run reads that answer
// before it ends, so the next run, started at once, finds the device idle.
// The notice names Ctrl-C only for a stop from the terminal's keys.
TEST_F(Interrupted, AStopLeavesTheDeviceIdleForTheNextRun)
{
    const std::string data = random_bytes(4 * 512, 5);
    write_file(dir / "card/big.bin", data);
    std::vector<std::pair<int, std::string>> stops = {{SIGINT, "press Ctrl-C again"}};
    // Wine turns SIGINT into the console's Ctrl-C; Windows has no SIGTERM.
    if (!p.windows)
        stops.push_back({SIGTERM, "stop it again"});
    for (const auto &[sig, again] : stops) {
        SCOPED_TRACE(strsignal(sig));
        // The answer to the second get-data request takes 3 s.
        auto emulator = serve({"--delay", "3=3000"});
        BackgroundProcess program(p.command("pullcard", {"1", "115200", "/big.bin", "big.bin"}),
                                  dir / "work");
        ASSERT_TRUE(wait_for_requests(3, 60000));
        program.signal(sig);
        ASSERT_TRUE(program.wait_exit(20000));
        EXPECT_NE(program.status(), 0);
        EXPECT_EQ(program.out(),
                  out("Stopping: finishing the request on its way to sd-server on " +
                      p.port_name(1) + ";\n" + again +
                      " to stop at once\nError: interrupted\nno local file big.bin is made\n"));
        EXPECT_EQ(requests().size(), 3u);
        ProcessResult again_run = tool("pullcard", {"1", "115200", "/big.bin", "again.bin"});
        EXPECT_EQ(again_run.status, 0) << again_run.out;
        EXPECT_EQ(again_run.out, "");
        EXPECT_TRUE(same_bytes(read_file(dir / "work/again.bin"), data));
    }
}

// --- standard output ---------------------------------------------------------------

TEST_F(Interrupted, AListingThatCannotBeWrittenFails)
{
    if (p.windows)
        GTEST_SKIP() << "the Windows console runtime under Wine treats these outputs its own way";
    auto emulator = serve();
    const std::pair<const char *, const char *> outputs[] = {
        {"a full disk", "exec \"$@\" >/dev/full"},
        {"a closed output", "exec \"$@\" >&-"},
    };
    for (const auto &[name, redirection] : outputs) {
        SCOPED_TRACE(name);
        std::vector<std::string> command = {"sh", "-c", redirection, "_"};
        for (const std::string &arg : p.command("scancard", {"1", "115200", "/"}))
            command.push_back(arg);
        ProcessResult r = run_process(command, kToolLimitMs, dir / "work");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Unable to write the listing to standard output\n");
    }
}

// What the programs print without a port (the help, the port list, the
// version) is no more written than a listing when its output fails: status
// 1, with one message for a full disk or a closed output, and no word for
// a reader that went away (the signal's status where SIGPIPE is not
// ignored).
TEST_F(Interrupted, InformationThatCannotBeWrittenFails)
{
    const std::pair<const char *, const char *> asked[] = {
        {"--help", "help text"}, {"--ports", "port list"}, {"--version", "version"}};
    for (const char *program : {"pushcard", "pullcard", "scancard"}) {
        for (const auto &[option, what] : asked) {
            SCOPED_TRACE(std::string(program) + " " + option);
            for (const char *redirection : {"exec \"$@\" >/dev/full", "exec \"$@\" >&-"}) {
                std::vector<std::string> command = {"sh", "-c", redirection, "_"};
                for (const std::string &arg : p.command(program, {option}))
                    command.push_back(arg);
                ProcessResult r = run_process(command, kToolLimitMs, dir / "work");
                EXPECT_EQ(r.status, 1) << redirection;
                EXPECT_EQ(r.err, out(std::string("Error: Unable to write the ") + what +
                                     " to standard output\n"))
                    << redirection;
            }
            // A pipe whose reader has already gone.
            for (bool ignored : {false, true}) {
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                EXPECT_EQ(close(ends[0]), 0);
                int err = open((dir / "work/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                               0600);
                ASSERT_GE(err, 0);
                std::vector<std::string> command = {
                    "sh", "-c", ignored ? "trap '' PIPE; exec \"$@\"" : "exec \"$@\"", "_"};
                for (const std::string &arg : p.command(program, {option}))
                    command.push_back(arg);
                pid_t pid = start_child(command, dir / "work", ends[1], err);
                ASSERT_GT(pid, 0);
                EXPECT_EQ(close(ends[1]), 0);
                EXPECT_EQ(close(err), 0);
                // A Windows program knows no SIGPIPE: the write fails.
                EXPECT_EQ(reap_child(pid, kToolLimitMs), ignored || p.windows ? 1 : 128 + SIGPIPE)
                    << (ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
                EXPECT_EQ(read_file(dir / "work/err"), "");
            }
        }
    }
}

// Standard output a non-blocking pipe, as some parents leave it: while its
// reader lags, writes of the listing fail and their lines are lost; once it
// has caught up, the last flush succeeds.  The listing is still not whole.
TEST_F(Interrupted, AListingWithALostWriteFailsThoughItsLastFlushSucceeds)
{
    if (p.windows)
        GTEST_SKIP() << "a Windows pipe is never left non-blocking this way";
    for (int i = 0; i < 400; i++)
        write_file(dir / ("card/docs/a_rather_long_file_name_number_" + std::to_string(i) + ".txt"),
                   "x");
    // By request 300 the listing has outgrown the pipe and the output
    // buffer; its answer waits until the reader has emptied the pipe and
    // made it large enough for the rest.
    auto emulator = serve({"--delay", "300=3000"});
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(out[0], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
    int err = open((dir / "work/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    pid_t pid =
        start_child(p.command("scancard", {"1", "115200", "/docs"}), dir / "work", out[1], err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(close(out[1]), 0);
    EXPECT_EQ(close(err), 0);
    EXPECT_TRUE(wait_for_requests(300, 60000));
    std::string listed;
    auto drain = [&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof chunk)) > 0)
            listed.append(chunk, static_cast<std::size_t>(n));
    };
    drain();
    // Room for the rest of the listing, so that no later write can fail.
    EXPECT_EQ(fcntl(out[0], F_SETPIPE_SZ, 65536), 65536);
    const int status = reap_child(pid, kToolLimitMs, drain);
    drain();
    EXPECT_EQ(close(out[0]), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(dir / "work/err"),
              "Error: Unable to write the listing to standard output\n");
    EXPECT_LT(std::count(listed.begin(), listed.end(), '\n'), 401); // lines were lost
    // The last flush went out: the listing's summary line is there.
    EXPECT_NE(listed.find("400 file(s), 0 folder(s), 400 bytes\n"), std::string::npos) << listed;
}

// Runs argv with its standard output on a pseudo-terminal in raw mode and
// returns what reached the terminal.
std::string on_a_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                          int expected_status = 0)
{
    TerminalRun run = run_on_terminal(argv, cwd, STDOUT_FILENO, kToolLimitMs);
    EXPECT_EQ(run.status, expected_status);
    return run.shown;
}

TEST_F(Interrupted, ControlBytesOfNamesReachATerminalAsQuestionMarksAndAPipeAsSent)
{
    if (p.windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    write_file(dir / "card/docs/a\x1b[2J\x1b]0;x\x07"
                     "b",
               "1");
    write_file(dir / "card/docs/c\nforged", "2");
    auto emulator = serve();
    std::vector<std::string> command = p.command("scancard", {"1", "115200", "/docs"});
    std::string piped = tool("scancard", {"1", "115200", "/docs"}).out;
    EXPECT_NE(piped.find("a\x1b[2J\x1b]0;x\x07"
                         "b"),
              std::string::npos)
        << piped;
    EXPECT_NE(piped.find("c\nforged"), std::string::npos) << piped;
    std::string shown = on_a_terminal(command, dir / "work");
    EXPECT_NE(shown.find("a?[2J?]0;x?b"), std::string::npos) << shown;
    EXPECT_NE(shown.find("c?forged"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

// A refusal's text is the device's too: a clear screen, a colour and a new
// window title, and a C1 CSI in UTF-8, in each program's refusal lines.
TEST_F(Interrupted, ARefusalsTextReachesATerminalMappedAndAPipeAsSent)
{
    if (p.windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const std::string sent = "\x1b[2J\x1b[31mcard says hi\x1b]0;PWNED\x07\x1b[0m\xc2\x9b";
    const std::string shown = "?[2J?[31mcard says hi?]0;PWNED??[0m?";
    write_file(dir / "work/local.bin", "local");
    write_file(dir / "card/card.bin", "card");
    struct RefusalCase {
        const char *program;
        std::vector<std::string> operands;
        const char *fail;   // the request refused
        std::string before; // the program's words before the text, on its line
    };
    const RefusalCase cases[] = {
        {"pushcard", {"local.bin", "/card.bin"}, "1", "Error from sd-server:  "},
        {"pullcard", {"/card.bin", "local.bin"}, "2", "Error: reading nodefile "},
        {"scancard", {"/"}, "1", "ERROR \n"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> operands = {"1", "115200"};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        // Requests count from 1 in each cardemu: one for each run.
        ProcessResult piped;
        {
            auto emulator = serve({"--fail", c.fail, "--refusal", sent});
            piped = tool(c.program, operands);
        }
        EXPECT_EQ(piped.status, 1);
        std::string raw = "\x1b[2J\x1b[31mcard says hi\x1b]0;PWNED\x07\x1b[0m\xc2\x9b";
        EXPECT_NE(piped.out.find(c.before + raw + "\n"), std::string::npos) << piped.out;
        auto emulator = serve({"--fail", c.fail, "--refusal", sent});
        std::string on_terminal = on_a_terminal(p.command(c.program, operands), dir / "work", 1);
        EXPECT_NE(on_terminal.find(c.before + shown), std::string::npos) << on_terminal;
        EXPECT_EQ(on_terminal.find('\x1b'), std::string::npos) << on_terminal;
    }
}

// --- a folder pushed ------------------------------------------------------------

TEST_F(Interrupted, AFolderIsNeverPushed)
{
    write_file(dir / "card/kept.bin", "fourteen bytes");
    fs::create_directories(dir / "work/folder");
    auto emulator = serve();
    ProcessResult r = tool("pushcard", {"1", "115200", "folder", "/kept.bin"});
    emulator->stop();
    EXPECT_EQ(r.status, 1);
    // Linux opens a folder for reading and fails the first read; Windows
    // refuses to open it.
    EXPECT_EQ(r.err, p.windows
                         ? out("Error: Unable to open localfile folder\n") +
                               local_reason("folder", "", "Access denied")
                         : "Error: Unable to read localfile folder\nfolder: Is a directory\n");
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(same_bytes(read_file(dir / "card/kept.bin"), "fourteen bytes"));
}

} // namespace
