// SPDX-License-Identifier: MIT
// The record of what the last run on a port left owed: what each way a run
// ends writes, what the next run does with it, and records that cannot be
// trusted, which leave the transfer to run as on an unknown line.
#include <chrono>
#include <climits>
#include <filesystem>
#include <sstream>
#include <thread>

#include <atomic>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptors.h"
#include "owed_wait.h"
#include "whole_run.h"

// Stands in for the C library's fdatasync, to count how often the record
// is made to reach the disk.
static std::atomic<int> syncs{0};

extern "C" int fdatasync(int fd)
{
    using Fdatasync = int (*)(int);
    static const Fdatasync real_fdatasync =
        reinterpret_cast<Fdatasync>(dlsym(RTLD_NEXT, "fdatasync"));
    syncs++;
    return real_fdatasync(fd);
}

// Stand in for the C library's pread and pwrite, for the record's I/O:
// when armed, the next ones fail with the errno given (EINTR for a count of
// them first, as a signal would make them), and then the real call runs.
static std::atomic<int> failing_errno{0};
static std::atomic<int> interrupted_calls{0};

static bool fails_now()
{
    if (interrupted_calls > 0) {
        interrupted_calls--;
        errno = EINTR;
        return true;
    }
    if (failing_errno == 0)
        return false;
    errno = failing_errno;
    return true;
}

extern "C" ssize_t pread(int fd, void *buffer, size_t size, off_t at)
{
    using Pread = ssize_t (*)(int, void *, size_t, off_t);
    static const Pread real_pread = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    return fails_now() ? -1 : real_pread(fd, buffer, size, at);
}

extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t at)
{
    using Pwrite = ssize_t (*)(int, const void *, size_t, off_t);
    static const Pwrite real_pwrite = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
    return fails_now() ? -1 : real_pwrite(fd, buffer, size, at);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- what a run leaves ------------------------------------------------------

struct EndCase {
    const char *name;
    std::string answers;
    std::string left; // the record's words after the run
    void (*arrange)();
};

void nothing() {}
void silent_after_open() { answer_timeout = 100; }
void faulty_line() { scripted::report_line_faults(LINE_FRAMING, 5); }
void line_lost() { scripted::fail_when_exhausted(); }
// A stop once the first block's answer has begun: its rest is read.
void stop_in_an_answer() { scripted::interrupt_after(5); }
void two_stops() { scripted::interrupt_after(5), scripted::interrupt_again_after(6); }
// A stop in an answer whose rest never comes: the line goes.
void stop_then_lost_line() { scripted::interrupt_after(12), scripted::fail_when_exhausted(); }

// Laid out as a table.
// clang-format off
const EndCase kEnds[] = {
    {"clean", kPullAnswers, "clear clean", nothing},
    {"refused", "OK\rER4\rgone", "clear clean", nothing},
    {"no_answer", "OK\r", "owed no-answer", silent_after_open},
    {"garbled", "OK\r512\r", "owed garbled", nothing},
    {"line_fault", kPullAnswers, "owed garbled", faulty_line},
    {"lost_line", "OK\rOK5", "owed lost-line", line_lost},
    {"out_of_step", kPullAnswers + "OK0\r", "owed out-of-step", nothing},
    {"first_stop_finished", kPullAnswers, "clear clean", stop_in_an_answer},
    {"second_stop", kPullAnswers, "owed stopped-2", two_stops},
    {"stop_then_lost_line", "OK\rOK512\rabcdef", "owed lost-line", stop_then_lost_line},
};
// clang-format on

class RunEnd : public WholeRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, LeavesARecordSayingHowAndNothingOpen)
{
    const EndCase &c = GetParam();
    scripted::feed(c.answers);
    c.arrange();
    const int before = open_descriptors();
    Outcome r = start(kPullcard);
    EXPECT_EQ(open_descriptors(), before) << "the record, the local file and the copy closed";
    EXPECT_EQ(r.status == 0, c.name == std::string("clean")) << r.out;
    EXPECT_EQ(record_words(records.record("ttyUSB2")), c.left);
}

INSTANTIATE_TEST_SUITE_P(Record, RunEnd, ::testing::ValuesIn(kEnds),
                         [](const auto &info) { return std::string(info.param.name); });

// A failure of the program's own side after an answer (a local file that
// cannot be made) leaves the line as the answer did: clean, not garbled;
// so does a stop before any request, which leaves the record it found.
TEST_F(WholeRun, ALocalFailureOrAnEarlyStopLeavesTheLineAsTheLastAnswer)
{
    scripted::feed("OK\r");
    Outcome r = run(kPullcard.run, {"pullcard", "3", "9600", "/card", dir / "missing/local"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such folder"), std::string::npos) << r.err;
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "clear clean");

    restart_script();
    after_a_clean_run();
    scripted::feed(kPullAnswers);
    InterruptComports();
    r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "clear clean");
}

// A run killed mid-request never writes its end: the record says owed from
// the request on, with the time it left the line.
TEST_F(WholeRun, ARecordSaysOwedFromTheFirstRequestOn)
{
    port_record_open("ttyUSB2", "");
    long long before = ComportClockMs();
    port_record_request_sent(before + 7);
    // What a run killed now leaves, without its close.
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed underway");
    port_record_close();
    port_record_open("ttyUSB2", "");
    PortRecord found = port_record_found();
    port_record_close();
    EXPECT_EQ(found.known, 1);
    EXPECT_EQ(found.owed, 1);
    EXPECT_EQ(found.left, END_UNDERWAY);
    EXPECT_EQ(found.request_left_at, before + 7);
}

// --- what the next run does with it ------------------------------------------

TEST_F(WholeRun, AnOwedAnswerWaitingAtOpenIsKeptAndDropped)
{
    leave_record(END_UNDERWAY, ComportClockMs());
    scripted::feed_before_requests("OK512\r" + random_bytes(512, 5));
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(scripted::kept_input());
    EXPECT_EQ(scripted::sent(), kPullSent);
    EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "clear clean");
}

// Any byte is the owed answer, or what is left of it: a NUL or a 0xFF first
// ends the wait for it as soon as the line is quiet, not at its limit.
TEST_F(WholeRun, AnOwedAnswerMayBeginWithAnyByte)
{
    for (const std::string &first :
         {std::string(1, '\0'), std::string("\xff"), std::string("\r")}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(first[0])));
        restart_script();
        leave_record(END_UNDERWAY, ComportClockMs());
        answer_timeout = 5000;
        scripted::feed_before_requests(first + "rest of it");
        scripted::feed(kPullAnswers);
        auto began = Clock::now();
        Outcome r = start(kPullcard);
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(3000)); // not the 5 s limit
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(scripted::sent(), kPullSent);
        EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
    }
}

TEST_F(WholeRun, NothingOwedDropsWhatWaitsAtOpen)
{
    for (bool clean : {true, false}) {
        restart_script();
        if (clean)
            after_a_clean_run();
        scripted::feed(kPullAnswers);
        EXPECT_EQ(start(kPullcard).status, 0);
        EXPECT_FALSE(scripted::kept_input());
    }
}

struct OwedWaitCase {
    const char *name;
    ::RunEnd left;
    long long left_ago_ms; // how long before the run the owed request left the line
                           // (negative: ahead of the clock)
    int waited_ms;         // the wait before the first request, at least
    bool told;             // the line saying why
};

// With an answer limit of 700 ms: the limit after the request left the line,
// twice that after a "no answer", once after a device known to be off,
// nothing once it has passed, and a time ahead of the clock (from before a
// restart, on a clock that names no boot) taken as now: never longer.
// clang-format off
const OwedWaitCase kOwedWaits[] = {
    {"killed", END_UNDERWAY, 0, 690, false},
    {"stopped_twice", END_STOPPED_TWICE, 300, 390, false},
    {"no_answer", END_NO_ANSWER, 100, 1290, true},
    {"device_off", END_DEVICE_SILENT, 100, 590, false},
    {"limit_passed", END_UNDERWAY, 800, 0, false},
    {"twice_the_limit_passed", END_NO_ANSWER, 1500, 0, false},
    {"far_past", END_UNDERWAY, 365LL * 24 * 3600 * 1000, 0, false},
    {"ahead_by_a_second", END_GARBLED, -1000, 690, false},
    {"ahead_by_59_s", END_UNDERWAY, -59000, 690, false},
    {"ahead_by_61_s", END_UNDERWAY, -61000, 690, false},
    {"no_answer_an_hour_ahead", END_NO_ANSWER, -3600000, 1390, true},
};
// clang-format on

class OwedWait : public WholeRun, public ::testing::WithParamInterface<OwedWaitCase> {};

TEST_P(OwedWait, WaitsOutTheTimeTheAnswerCouldTake)
{
    const OwedWaitCase &c = GetParam();
    leave_record(c.left, ComportClockMs() - c.left_ago_ms);
    answer_timeout = 700;
    scripted::feed(kPullAnswers);
    auto began = Clock::now();
    Outcome r = start(kPullcard);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_EQ(r.status, 0) << r.out;
    // Told a second in, with what is left of the wait rounded up.
    // On standard error, as a notice: the output is left to the copy.
    EXPECT_EQ(r.out, "");
    // After a "no answer" it says what is known: the device did not answer.
    const std::string waited_for = c.left == END_NO_ANSWER
                                       ? ", which did not answer the last run\n"
                                       : ": an earlier run's answer may still come\n";
    EXPECT_EQ(r.err, c.told ? "Waiting up to 1 s for sd-server on ttyUSB2" + waited_for : "");
    EXPECT_GE(took.count(), c.waited_ms);
    EXPECT_LT(took.count(), c.waited_ms + 5000); // generous, for a loaded machine
    EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
}

INSTANTIATE_TEST_SUITE_P(Record, OwedWait, ::testing::ValuesIn(kOwedWaits),
                         [](const auto &info) { return std::string(info.param.name); });

// After a run killed (or stopped twice) mid-answer at a slow rate, the
// rest of the old answer takes longer on the wire than the answer limit
// and the quiet window: it is waited out, told, and the run is exact.  The
// bound is the limit and the line time of a block and its header; an old
// answer still coming past it is said to be one.
struct SlowOwedCase {
    const char *name;
    int baud;
    ::RunEnd left;
    int pace_ms;   // between the old answer's bytes: the rate's byte time
    int stream_ms; // how long the old answer goes on
    bool exact;    // the run waits it out
};

// clang-format off
const SlowOwedCase kSlowOwed[] = {
    {"killed_at_300_baud", 300, END_UNDERWAY, 33, 2500, true},
    {"stopped_twice_at_300_baud", 300, END_STOPPED_TWICE, 33, 2500, true},
    {"killed_at_110_baud", 110, END_UNDERWAY, 91, 2500, true},
    {"stopped_twice_at_110_baud", 110, END_STOPPED_TWICE, 91, 2500, true},
    // At 115200 baud a block takes 45 ms: 2.5 s of bytes is no answer's rest.
    {"still_coming_past_its_bound", 115200, END_UNDERWAY, 1, 2500, false},
};
// clang-format on

class SlowOwed : public WholeRun, public ::testing::WithParamInterface<SlowOwedCase> {};

TEST_P(SlowOwed, TheRestOfAnOwedAnswerIsWaitedOutAtTheRate)
{
    const SlowOwedCase &c = GetParam();
    leave_record(c.left, ComportClockMs());
    answer_timeout = 300;
    scripted::feed_endlessly_before_requests("OK512\rrest of an old block ", c.stream_ms,
                                             c.pace_ms);
    scripted::feed(kPullAnswers);
    write_file(dir / "local", local_before);
    Outcome r =
        run(pullcard_run, {"pullcard", "3", std::to_string(c.baud), "/card", dir / "local"});
    if (c.exact) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(owed_wait_told(r.err, "ttyUSB2")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(scripted::sent(), kPullSent);
        EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: sd-server on ttyUSB2 does not stop sending (an earlier run's "
                         "answer is still coming; try again in a moment)\n");
        EXPECT_EQ(scripted::sent(), "");
        EXPECT_TRUE(same_bytes(local(), kPushed));
    }
}

INSTANTIATE_TEST_SUITE_P(Record, SlowOwed, ::testing::ValuesIn(kSlowOwed),
                         [](const auto &info) { return std::string(info.param.name); });

// A record folder of the user's that others may use too is not used: the
// run goes on as after an unknown one, exact, and says so once on standard
// error with what to do; made private, it is used again.
TEST_F(WholeRun, ARecordFolderOpenToOthersIsNamedOnce)
{
    std::filesystem::create_directories(records.folder());
    std::filesystem::permissions(records.folder(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "the record folder " + records.folder() +
                         " is open to others (mode 0755), so this run cannot know what the last "
                         "one left owed: chmod 700 " +
                         records.folder() + "\n");
    EXPECT_FALSE(std::filesystem::exists(records.record("ttyUSB2")));
    EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));

    std::filesystem::permissions(records.folder(), std::filesystem::perms::owner_all);
    restart_script();
    scripted::feed(kPullAnswers);
    r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "clear clean");
}

// A program that holds the line is named with the notice of the owed
// wait, once, whatever follows.
TEST_F(WholeRun, TheOwedWaitNamesAHolderWithItsNotice)
{
    // A wait of 3 s, told a second in: 2 s left, whatever the machine's load
    // took of the first second.
    leave_record(END_NO_ANSWER, ComportClockMs());
    answer_timeout = 1500;
    scripted::held_by("minicom, pid 77");
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Waiting up to 2 s for sd-server on ttyUSB2, which did not answer the last run\n"
              "another program has ttyUSB2 open (minicom, pid 77) and may have read "
              "the answers: close it and try again\n");
    EXPECT_EQ(scripted::holder_lookups(), 1);
}

// A device that is off: after a record that says its answer was already
// late ("no answer", or "silent"), an owed wait that saw nothing and a first
// request that gets no answer either leave "silent"; after any other record
// they leave "no answer", and an answer clears it.
struct SilentCase {
    const char *name;
    ::RunEnd left;
    long long left_ago_ms;
    bool answered;
    std::string words;
};

// clang-format off
const SilentCase kSilent[] = {
    {"no_answer_waited_out", END_NO_ANSWER, 0, false, "owed silent"},
    {"silent_waited_out", END_DEVICE_SILENT, 0, false, "owed silent"},
    {"underway_waited_out", END_UNDERWAY, 0, false, "owed no-answer"},
    {"no_answer_long_past", END_NO_ANSWER, 10000, false, "owed silent"},
    {"underway_long_past", END_UNDERWAY, 10000, false, "owed no-answer"},
    {"garbled_long_past", END_GARBLED, 10000, false, "owed no-answer"},
    {"no_answer_then_answered", END_NO_ANSWER, 0, true, "clear clean"},
};
// clang-format on

class Silent : public WholeRun, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Silent, ADeviceThatStaysOffIsKnownAfterOneMoreRun)
{
    const SilentCase &c = GetParam();
    leave_record(c.left, ComportClockMs() - c.left_ago_ms);
    answer_timeout = 150;
    if (c.answered)
        scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, c.answered ? 0 : 1) << r.out;
    EXPECT_EQ(record_words(records.record("ttyUSB2")), c.words);
}

INSTANTIATE_TEST_SUITE_P(Record, Silent, ::testing::ValuesIn(kSilent),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest and smallest times a record can hold: ahead of the clock, so
// the answer limit from now, and long past; no arithmetic on them overflows
// (the sanitizer lane runs this).
TEST_F(WholeRun, TheOwedWaitIsBoundedWhateverTimeTheRecordHolds)
{
    for (long long left_at : {LLONG_MAX, LLONG_MIN, LLONG_MAX - 1, LLONG_MIN + 1}) {
        SCOPED_TRACE(left_at);
        restart_script();
        leave_record(END_NO_ANSWER, left_at);
        answer_timeout = 300;
        scripted::feed(kPullAnswers);
        auto began = Clock::now();
        Outcome r = start(kPullcard);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_LT(took.count(), 600 + 3000); // twice the limit, and a loaded machine
        EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
    }
}

TEST_F(WholeRun, TheWaitForAnOwedAnswerEndsOnAStopOrALostLine)
{
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "a stop" : "a lost line");
        restart_script();
        leave_record(END_UNDERWAY, ComportClockMs());
        if (stop)
            InterruptComports();
        else
            scripted::fail_before_requests();
        scripted::feed(kPullAnswers);
        auto began = Clock::now();
        Outcome r = start(kPullcard);
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(5)); // not the 10 s limit
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  stop ? "Error: interrupted\n" : "Error: lost the line to sd-server on ttyUSB2\n");
        EXPECT_EQ(scripted::sent(), "");
        EXPECT_TRUE(same_bytes(local(), kPushed)); // untouched
        // Still owed: the answer may yet come.
        EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed underway");
    }
}

// A stop in the owed wait ends it at once: nothing is sent, the answer is
// still owed.
TEST_F(WholeRun, AStopInTheOwedWaitEndsItAtOnce)
{
    leave_record(END_UNDERWAY, ComportClockMs());
    answer_timeout = 5000;
    scripted::feed(kPullAnswers);
    auto began = Clock::now();
    // As by a signal, 300 ms into the wait.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        InterruptComports();
    });
    Outcome r = start(kPullcard);
    stopper.join();
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(2500)); // not the 5 s limit
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: interrupted\n");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed underway");
}

// The owed wait reads in short pieces, to see a stop within 50 ms, and
// puts the port's own timeout back before the first request.
TEST_F(WholeRun, TheOwedWaitPollsAndPutsTheTimeoutBack)
{
    leave_record(END_UNDERWAY, ComportClockMs());
    answer_timeout = 300;
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 0) << r.out;
    // In order: the owed wait's poll and the port's own timeout back, then
    // the quiet wait's window (50 ms too, here) and back, then the end
    // check's and back.
    const std::vector<int> set = scripted::timeouts_set();
    const int own = scripted::opened_timeout();
    ASSERT_GE(set.size(), 4u);
    EXPECT_EQ(std::vector<int>(set.begin(), set.begin() + 4), (std::vector<int>{50, own, 50, own}));
}

// A run after one that met a device that was off, on a line with nothing
// owed: its own "no answer" is no "silent".
TEST_F(WholeRun, ASilentDeviceIsForgottenOnceNothingIsOwed)
{
    answer_timeout = 150;
    leave_record(END_NO_ANSWER, ComportClockMs() - 10000);
    Outcome first = start(kPullcard);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed silent");
    restart_script();
    leave_record(END_EXACT);
    Outcome second = start(kPullcard);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed no-answer");
}

// An owed answer that keeps coming is a line that does not go quiet.
TEST_F(WholeRun, AnOwedAnswerThatNeverEndsSaysSo)
{
    leave_record(END_UNDERWAY, ComportClockMs());
    answer_timeout = 300;
    scripted::feed_endlessly_before_requests("OK512\rdata ", 3000);
    Outcome r = start(kPullcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: sd-server on ttyUSB2 does not stop sending (an earlier run's answer "
                     "is still coming; try again in a moment)\n");
    EXPECT_EQ(scripted::sent(), "");
    // The line was never this run's: the record says what the last one left.
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "owed underway");
}

// --- records that cannot be trusted ---------------------------------------------

struct UntrustedCase {
    const char *name;
    // Sets up the record folder (given as CARDLINE_TEST_RECORDS) for port 3.
    void (*arrange)(const std::string &runtime, const std::string &record);
    bool rewritten; // the run writes its own record in its place
};

void make_folder(const std::string &runtime)
{
    fs::create_directories(runtime + "/cardline");
    ::chmod((runtime + "/cardline").c_str(), 0700);
}

// A record that would say nothing is owed, were it to be trusted: the fast
// windows would follow.
void clear_record(const char *device = nullptr)
{
    port_record_open("ttyUSB2", device != nullptr ? device : "");
    port_record_note(END_EXACT);
    port_record_close();
}

void folder_is_a_file(const std::string &runtime, const std::string &)
{
    write_file(runtime + "/cardline", "not a folder");
}

void folder_is_a_link(const std::string &runtime, const std::string &)
{
    make_folder(runtime);
    clear_record();
    fs::rename(runtime + "/cardline", runtime + "/elsewhere");
    fs::create_symlink(runtime + "/elsewhere", runtime + "/cardline");
}

void folder_of_another_user(const std::string &runtime, const std::string &)
{
    make_folder(runtime);
    clear_record();
    ASSERT_EQ(::chown((runtime + "/cardline").c_str(), 4242, 4242), 0);
}

void folder_others_can_write(const std::string &runtime, const std::string &)
{
    make_folder(runtime);
    clear_record();
    ::chmod((runtime + "/cardline").c_str(), 0777);
}

void record_is_a_link(const std::string &runtime, const std::string &record)
{
    make_folder(runtime);
    clear_record();
    fs::rename(record, runtime + "/target");
    fs::create_symlink(runtime + "/target", record);
}

void record_of_another_device(const std::string &runtime, const std::string &)
{
    make_folder(runtime);
    clear_record("/dev/another");
}

void record_cut_short(const std::string &runtime, const std::string &record)
{
    make_folder(runtime);
    clear_record();
    fs::resize_file(record, 40);
}

void record_torn(const std::string &runtime, const std::string &record)
{
    make_folder(runtime);
    clear_record();
    // One digit of the time changed, as by a write torn between two lines.
    std::string line = read_file(record);
    line[50] = line[50] == '1' ? '2' : '1';
    write_file(record, line);
}

// Written in another boot: its times count from a clock that has started
// again, and nothing it says owed can still come.
void record_of_another_boot(const std::string &runtime, const std::string &)
{
    make_folder(runtime);
    scripted::set_boot("4f1c0a2e-boot-before");
    clear_record();
    scripted::set_boot("9d77e310-boot-now");
}

void record_of_another_user(const std::string &runtime, const std::string &record)
{
    make_folder(runtime);
    clear_record();
    ASSERT_EQ(::chown(record.c_str(), 4242, 4242), 0);
}

// clang-format off
const UntrustedCase kUntrusted[] = {
    {"folder_cannot_be_made", folder_is_a_file, false},
    {"folder_is_a_link", folder_is_a_link, false},
    {"folder_of_another_user", folder_of_another_user, false},
    {"folder_others_can_write", folder_others_can_write, false},
    {"record_is_a_link", record_is_a_link, false},
    {"record_of_another_user", record_of_another_user, false},
    {"record_of_another_device", record_of_another_device, true},
    {"record_of_another_boot", record_of_another_boot, true},
    {"record_cut_short", record_cut_short, true},
    {"record_torn", record_torn, true},
};
// clang-format on

class Untrusted : public WholeRun, public ::testing::WithParamInterface<UntrustedCase> {};

// Unknown: the transfer runs, nothing waiting at open is taken for an owed
// answer, and the quiet window is an unknown line's, 50 ms, on a line whose
// own timing would allow 10.
TEST_P(Untrusted, TheTransferRunsAsAfterAnUnknownRun)
{
    const UntrustedCase &c = GetParam();
    const std::string record = records.record("ttyUSB2");
    c.arrange(records.runtime_dir(), record);
    std::string before = fs::is_regular_file(fs::symlink_status(record)) ? read_file(record) : "";
    const std::string target = records.runtime_dir() + "/target";
    scripted::set_adapter_timer(0);
    scripted::feed(kPullAnswers);
    Outcome r = run(pullcard_run, {"pullcard", "3", "115200", "/card", dir / "local"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(scripted::kept_input());
    ASSERT_FALSE(scripted::timeouts_set().empty());
    EXPECT_EQ(scripted::timeouts_set().front(), 50);
    EXPECT_TRUE(same_bytes(read_file(dir / "local"), kBlockA + kBlockB));
    if (c.rewritten) {
        EXPECT_EQ(record_words(record), "clear clean");
    } else if (!before.empty()) {
        EXPECT_EQ(read_file(record), before); // not this program's to write
    }
    if (fs::exists(target)) {
        EXPECT_EQ(record_words(target), "clear clean"); // the link's target untouched
    }
}

// Records as this program has always written them, for ttyUSB2 of the
// scripted port: a new build must read what an older one left.
const std::string kGoldenOwed =
    "cardline-port-record 1 owed  no-answer   00000000000001234567 2c095188ed5d5188 45147337\n";
const std::string kGoldenClear =
    "cardline-port-record 1 clear clean       00000000000000000000 2c095188ed5d5188 26a5d0e0\n";

// A record line for ttyUSB2 with its check made as the program makes it,
// so that a row can say what the program never writes (owed and clean,
// clear and not clean) and still pass the check.
std::string checked_record(const std::string &state, const std::string &kind, long long left_at)
{
    char body[128];
    std::snprintf(body, sizeof body, "cardline-port-record 1 %-5s %-11s %020lld 2c095188ed5d5188 ",
                  state.c_str(), kind.c_str(), left_at);
    unsigned long long hash = 14695981039346656037ULL;
    for (const char *c = body; *c != '\0'; c++) {
        hash ^= static_cast<unsigned char>(*c);
        hash *= 1099511628211ULL;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s%08llx\n", body, hash & 0xFFFFFFFFULL);
    return line;
}

TEST_F(WholeRun, ARecordAsWrittenIsTrustedAndAnyOtherIsNot)
{
    ASSERT_EQ(checked_record("owed", "no-answer", 1234567), kGoldenOwed);
    ASSERT_EQ(checked_record("clear", "clean", 0), kGoldenClear);
    struct Row {
        const char *name;
        std::string bytes;
        const char *key;
        PortRecord found;
    };
    const PortRecord unknown = {0, 0, END_EXACT, 0};
    const Row rows[] = {
        {"owed", kGoldenOwed, "ttyUSB2", {1, 1, END_NO_ANSWER, 1234567}},
        {"clear", kGoldenClear, "ttyUSB2", {1, 0, END_EXACT, 0}},
        {"another_devices", kGoldenOwed, "ttyUSB3", unknown},
        {"a_byte_more", kGoldenOwed + "\n", "ttyUSB2", unknown},
        {"a_byte_less", kGoldenOwed.substr(0, 87), "ttyUSB2", unknown},
        {"a_nul_in_it", kGoldenOwed.substr(0, 40) + '\0' + kGoldenOwed.substr(41), "ttyUSB2",
         unknown},
        {"check_wrong", kGoldenOwed.substr(0, 86) + "8\n", "ttyUSB2", unknown},
        // Checked, and not what any run leaves.
        {"owed_and_clean", checked_record("owed", "clean", 5), "ttyUSB2", unknown},
        {"clear_and_owing", checked_record("clear", "no-answer", 5), "ttyUSB2", unknown},
        {"of_no_kind", checked_record("owed", "asleep", 5), "ttyUSB2", unknown},
        {"of_no_state", checked_record("maybe", "no-answer", 5), "ttyUSB2", unknown},
    };
    make_folder(records.runtime_dir());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write_file(records.folder() + "/port-" + row.key, row.bytes);
        port_record_open(row.key, "");
        PortRecord found = port_record_found();
        port_record_close();
        EXPECT_EQ(found.known, row.found.known);
        EXPECT_EQ(found.owed, row.found.owed);
        EXPECT_EQ(found.left, row.found.left);
        EXPECT_EQ(found.request_left_at, row.found.request_left_at);
        EXPECT_EQ(read_file(records.folder() + "/port-" + row.key), row.bytes) << "read only";
        fs::remove(records.folder() + "/port-" + row.key);
    }
}

// Each key has a file of its own: letters, digits and '-' as they are,
// every other byte as '_' and two hex digits; a key whose name would not
// fit in 127 bytes has no record at all, rather than one cut short that
// another key would share.
TEST_F(WholeRun, EachDeviceKeyHasARecordFileOfItsOwn)
{
    const std::pair<std::string, std::string> rows[] = {
        {"COM3", "port-COM3"},
        {"X", "port-X"},
        {"AZaz09-", "port-AZaz09-"},
        {"@[`{/:", "port-_40_5B_60_7B_2F_3A"},
        {"a_b c\xff", "port-a_5Fb_20c_FF"},
        {std::string(122, 'k'), "port-" + std::string(122, 'k')},
        {std::string(123, 'k'), ""},
        {std::string(119, 'k') + "_", "port-" + std::string(119, 'k') + "_5F"},
        {std::string(120, 'k') + "_", ""},
        {"", ""},
    };
    make_folder(records.runtime_dir());
    for (const auto &[key, file] : rows) {
        SCOPED_TRACE(key);
        port_record_open(key.c_str(), "");
        port_record_request_sent(0);
        port_record_close();
        EXPECT_EQ(names_in(records.folder()),
                  file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file});
        for (const auto &entry : fs::directory_iterator(records.folder()))
            fs::remove(entry.path());
    }
}

// The record reaches the disk once a run, when it turns owed: a crash
// after that must find it owed.  Later writes only move the time.
TEST_F(WholeRun, TheRecordIsSyncedWhenItTurnsOwedOnly)
{
    struct Row {
        const char *name;
        std::string before; // the record found ("" for none)
        int requests;
        int syncs;
    };
    const Row rows[] = {
        {"from_none", "", 3, 1},
        {"from_clear", kGoldenClear, 2, 1},
        {"from_owed", kGoldenOwed, 2, 0},
        {"no_request", kGoldenClear, 0, 0},
    };
    make_folder(records.runtime_dir());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string record = records.folder() + "/port-ttyUSB2";
        fs::remove(record);
        if (!row.before.empty())
            write_file(record, row.before);
        syncs = 0;
        port_record_open("ttyUSB2", "");
        for (int i = 0; i < row.requests; i++)
            port_record_request_sent(1000 + i);
        port_record_note(END_EXACT);
        port_record_close();
        EXPECT_EQ(syncs.load(), row.syncs);
    }
}

// A read or a write of the record that a signal cuts short is made again;
// one that fails for any other reason (a full disk, an I/O error) fails at
// once, and the run goes on as after an unknown one: it never loops and
// never fails the transfer.
TEST_F(WholeRun, ARecordThatCannotBeReadOrWrittenNeverHoldsUpTheRun)
{
    struct Row {
        const char *name;
        int interrupted;
        int error;
        bool kept; // the record says what the run did
    };
    const Row rows[] = {
        {"interrupted_once", 1, 0, true},
        {"interrupted_thrice", 3, 0, true},
        {"disk_full", 0, ENOSPC, false},
        {"io_error", 0, EIO, false},
    };
    make_folder(records.runtime_dir());
    const std::string record = records.folder() + "/port-ttyUSB2";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(record);
        write_file(record, kGoldenOwed);
        const int before = open_descriptors();
        interrupted_calls = row.interrupted;
        failing_errno = row.error;
        port_record_open("ttyUSB2", "");
        EXPECT_EQ(port_record_found().known, row.kept ? 1 : 0);
        port_record_request_sent(5000);
        port_record_note(END_EXACT);
        port_record_close();
        failing_errno = 0;
        interrupted_calls = 0;
        EXPECT_EQ(record_words(record), row.kept ? "clear clean" : "owed no-answer");
        EXPECT_EQ(open_descriptors(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Record, Untrusted, ::testing::ValuesIn(kUntrusted),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
