// SPDX-License-Identifier: MIT
// cardemu as a process, spoken to over its pseudo-terminal.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator_process.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs cardemu as a separate process on a small card folder and checks, byte for byte, what a
// client reads from its line. The fixture builds that folder inside a temporary one, where the
// link to the line, the pid file and the log also go. A typical test starts an emulator with the
// option in question, opens the link with a LineClient, sends requests ended by a carriage return
// and takes the answers in the order sent. Requests are numbered from 1 in the fault options, so
// after an AR the first AG is request 2. Ending the emulator removes its link, and several tests
// rely on that before they put something else in its place.
class Session : public ::testing::Test {
protected:
    // The sizes and places matter to the tests: notes.txt holds five bytes, hence the many
    // "OK5\rnotes" answers, and it is the one file at the root, hence the totals of the listing.
    void SetUp() override
    {
        fs::create_directories(dir / "card/docs");
        write_file(dir / "card/docs/readme.txt", "read me");
        write_file(dir / "card/notes.txt", "notes");
    }
    // Tests open the link as soon as this returns, so the link must already lead to the emulator's
    // terminal by then. The checks are EXPECTs because a function that returns a value cannot use
    // ASSERT: after a failed start the test goes on with the failure recorded.
    std::unique_ptr<Emulator> start(std::vector<std::string> options = {})
    {
        auto emulator = std::make_unique<Emulator>(dir / "card", dir / "line", options);
        EXPECT_FALSE(emulator->slave().empty()) << emulator->err();
        EXPECT_EQ(fs::read_symlink(dir / "line").string(), emulator->slave());
        return emulator;
    }
    TempDir dir;
};

TEST_F(Session, WriteReadBackAndList)
{
    auto emulator = start({"--log", dir / "log"});
    LineClient line(dir / "line");
    ASSERT_TRUE(line.ok());
    // 600 bytes need two blocks, 512 and 88. Random data may itself contain carriage returns, so
    // the transfer works only if a payload is delimited by its count.
    std::string data = random_bytes(600);
    line.send("AW /docs/new.bin\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    line.send("AP 512\r" + data.substr(0, 512));
    EXPECT_EQ(line.answer(), "OK0\r");
    line.send("AP 88\r" + data.substr(512));
    EXPECT_EQ(line.answer(), "OK0\r");
    line.send("AR /docs/new.bin\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    line.send("AG 512\r");
    EXPECT_EQ(line.answer(), "OK512\r" + data.substr(0, 512));
    line.send("AG 512\r");
    EXPECT_EQ(line.answer(), "OK88\r" + data.substr(512));
    // The file ends exactly after the 88 bytes, and a read at the end answers with a count of
    // zero, not with an error.
    line.send("AG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    line.send("AB /\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    line.send("AM\r");
    // The count covers the padded entry: 4 characters of name, 34 spaces and 5 of "<DIR>" make 43.
    EXPECT_EQ(line.answer(), "OK43\rdocs                                  <DIR>");
    line.send("AM\r");
    EXPECT_EQ(line.answer(), "OK43\rnotes.txt                                 5");
    line.send("AM\r");
    // The totals cover the listed folder alone: the 5 bytes are those of notes.txt, and the files
    // inside docs add nothing.
    EXPECT_EQ(line.answer(), "OK39\r        1 file(s), 1 folder(s), 5 bytes");
    // Three requests in one write must still give three answers, in order.
    line.send("AB /docs\rAM\rAM\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    // The 17 characters are "OK43\r" and the first 12 of the entry, enough to check the name and
    // the order without the size column.
    EXPECT_EQ(line.answer().substr(0, 17), "OK43\rnew.bin     ");
    EXPECT_EQ(line.answer().substr(0, 17), "OK43\rreadme.txt  ");
    // The log and the link are looked at only after the emulator has ended, since the link is
    // removed on the way out.
    EXPECT_EQ(emulator->stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "line")));
    std::string log = read_file(dir / "log");
    // Carriage returns are logged as a backslash and an r, so each message stays on one line. The
    // 34 characters stop just before the count of the first AP, ahead of the random data.
    EXPECT_EQ(log.substr(0, 34), "> AW /docs/new.bin\\r\n< OK0\\r\n> AP ");
}

// Faults that change the answers to the requests they name, each seen on
// the same four requests: open, then three reads of a five-byte file.
struct AnswerFault {
    const char *name;
    std::vector<std::string> options;
    // Can be shorter than the four requests: a skipped answer leaves three.
    std::vector<std::string> answers;
};

TEST_F(Session, AnswerFaultsChangeTheAnswersTheyName)
{
    const AnswerFault faults[] = {
        {"fail", {"--fail", "2"}, {"OK0\r", "ER16\rinjected failure", "OK5\rnotes", "OK0\r"}},
        {"garble", {"--garble", "2", "--garble", "3"}, {"OK0\r", "5\rnotes", "0\r", "OK0\r"}},
        // The block is read all the same: the next one is the end.
        {"skip", {"--skip", "2"}, {"OK0\r", "OK0\r", "OK0\r"}},
        // One bit of one payload byte, the count as it was; a byte past the
        // payload flips nothing.
        {"flip", {"--flip", "2=0"}, {"OK0\r", "OK5\rootes", "OK0\r", "OK0\r"}},
        {"flip_last", {"--flip", "2=4"}, {"OK0\r", "OK5\rnoter", "OK0\r", "OK0\r"}},
        {"flip_past_the_payload", {"--flip", "2=5"}, {"OK0\r", "OK5\rnotes", "OK0\r", "OK0\r"}},
    };
    for (const AnswerFault &fault : faults) {
        SCOPED_TRACE(fault.name);
        auto emulator = start(fault.options);
        LineClient line(dir / "line");
        line.send("AR /notes.txt\rAG 512\rAG 512\rAG 512\r");
        for (const std::string &answer : fault.answers)
            EXPECT_EQ(line.answer(), answer);
    }
}

// A client that dies leaves its exclusive mode on the pseudo-terminal, whose
// slave the emulator keeps open: it is turned off once no process holds
// the line's lock, and kept while one does.
TEST_F(Session, ADeadClientsExclusiveModeGoesAndALiveOnesStays)
{
    auto emulator = start();
    auto exclusive = [&] {
        int fd = ::open((dir / "line").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int on = -1;
        EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &on), 0);
        EXPECT_EQ(::close(fd), 0);
        return on;
    };
    auto off_within = [&](int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (exclusive() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "a live holder's lock" : "no lock");
        int fd = ::open((dir / "line").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (locked) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
        // Root opens past exclusive mode: the looks below see it.  A dead
        // client's goes within a bound a loaded machine keeps; a live one's
        // stays for as long as it is looked at.
        EXPECT_EQ(off_within(locked ? 200 : 5000), !locked);
        ASSERT_EQ(::close(fd), 0);
        EXPECT_TRUE(off_within(2000));
    }
}

TEST_F(Session, StaleBytesWaitOnTheLineBeforeTheFirstRequest)
{
    // The doubled backslash passes the two characters \r on the command line; the emulator turns
    // them into one carriage return.
    auto emulator = start({"--stale", "OK0\\r"});
    LineClient line(dir / "line");
    EXPECT_EQ(line.read_for(300), "OK0\r");
    line.send("AR /notes.txt\r");
    EXPECT_EQ(line.answer(), "OK0\r");
}

TEST_F(Session, PacedStaleBytesAreStillComingAfterTheLineOpens)
{
    auto emulator = start({"--stale", "OK3\\rold", "--stale-pace", "100"});
    LineClient line(dir / "line");
    std::string early = line.read_for(150);
    EXPECT_LT(early.size(), 7u) << early; // not all of it yet
    // Joining both reads shows that the seven bytes arrive whole and in order, with none lost or
    // repeated between the two.
    EXPECT_EQ(early + line.read_for(1500), "OK3\rold");
}

TEST_F(Session, LateBytesComeJustBeforeTheFirstAnswerOnly)
{
    auto emulator = start({"--late", "OK0\\r"});
    LineClient line(dir / "line");
    EXPECT_EQ(line.read_for(200), "");
    line.send("AR /notes.txt\r");
    // The first OK0 is the late text and the second the real answer to AR. Reading for a fixed
    // time collects both.
    EXPECT_EQ(line.read_for(300), "OK0\rOK0\r");
    line.send("AG 512\r");
    EXPECT_EQ(line.answer(), "OK5\rnotes");
}

TEST_F(Session, BabbleSendsBytesWithoutACarriageReturnUntilStopped)
{
    auto emulator = start({"--babble", "2"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    std::string noise = line.read_for(300);
    EXPECT_GT(noise.size(), 100u);
    // Without a carriage return no header ever ends, so a client waiting for one has only its own
    // time limit to stop it.
    EXPECT_EQ(noise.find('\r'), std::string::npos);
    EXPECT_EQ(emulator->stop(), 0);
}

TEST_F(Session, SilentFromStopsAnswering)
{
    auto emulator = start({"--silent-from", "2"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.read_for(300), "");
}

TEST_F(Session, HangupClosesTheLineHalfwayThroughTheAnswer)
{
    auto emulator = start({"--hangup", "2"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    // The whole answer is 9 bytes and half of that, rounded down, is 4: the header arrives
    // complete and the payload not at all.
    EXPECT_EQ(line.read_for(500), "OK5\r"); // half of "OK5\rnotes"
    // The emulator must end by itself here; stop() afterwards only gives its exit status.
    EXPECT_TRUE(emulator->wait_exit(5000));
    EXPECT_EQ(emulator->stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "line")));
}

TEST_F(Session, StallGoesSilentHalfwayThroughTheAnswer)
{
    auto emulator = start({"--stall", "2"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.read_for(300), "OK5\r");
    // A stalled emulator leaves later requests unanswered too, not just the rest of the one it
    // broke off.
    line.send("AG 512\r");
    EXPECT_EQ(line.read_for(300), "");
}

// A bit flipped on its way in is what the card stores, and reads back.
TEST_F(Session, FlipInChangesTheDataTheCardStores)
{
    auto emulator = start({"--flip-in", "2=1"});
    LineClient line(dir / "line");
    line.send("AW /flipped.bin\rAP 3\rabc\rAR /flipped.bin\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.answer(), "OK3\racc");
}

TEST_F(Session, CountForcesTheHeaderAndPadsThePayload)
{
    // Request 2 has five bytes to send and is padded with three # to the forced 8. Request 3 is at
    // the end of the file, and its count, too large for 32 bits, goes out as given with no padding
    // behind it.
    auto emulator = start({"--count", "2=8", "--count", "3=99999999999"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\rAG 512\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.answer(), "OK8\rnotes###");
    // Read by time, since the announced payload never comes.
    EXPECT_EQ(line.read_for(300), "OK99999999999\r");
}

// K bytes beyond the count: the count K below the payload, which goes
// whole, and filler where the payload is shorter than K or there is none.
TEST_F(Session, SurplusSendsBytesBeyondTheCount)
{
    write_file(dir / "card/long.txt", "0123456789abcdef");
    auto emulator =
        start({"--surplus", "1=3", "--surplus", "2=10", "--surplus", "3=2", "--surplus", "5=16"});
    LineClient line(dir / "line");
    // The answer as its count has it, then what follows it in the same write.
    const std::tuple<const char *, std::string, std::string> exchanges[] = {
        {"AR /notes.txt\r", "OK0\r", "###"},
        {"AG 512\r", "OK0\r", "notes#####"},
        {"AG 512\r", "OK0\r", "##"},
        {"AR /long.txt\r", "OK0\r", ""},
        {"AG 512\r", "OK0\r", "0123456789abcdef"},
    };
    for (const auto &[request, answer, beyond] : exchanges) {
        SCOPED_TRACE(request);
        line.send(request);
        EXPECT_EQ(line.answer(), answer);
        EXPECT_EQ(line.read_for(100), beyond);
    }
}

TEST_F(Session, NoiseComesBeforeEveryAnswer)
{
    auto emulator = start({"--noise", "~\\x01\\n"});
    LineClient line(dir / "line");
    line.send("AM\r");
    // The noise is expected in front of the header. AM without an AB before it is refused, which
    // gives an answer without needing a file.
    EXPECT_EQ(line.answer(), "~\x01\nER16\rno listing begun");
}

TEST_F(Session, SlowPausesBeforeEachAnswerByte)
{
    auto emulator = start({"--slow", "20"});
    LineClient line(dir / "line");
    auto start_time = std::chrono::steady_clock::now();
    line.send("AW /x\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start_time)
                  .count();
    // "OK0\r" is four bytes, so pauses of 20 ms before each add up to at least 80. No upper limit
    // is checked, as a busy machine may take longer.
    EXPECT_GE(ms, 80);
}

TEST_F(Session, DelayPausesBeforeTheAnswerItNamesOnly)
{
    auto emulator = start({"--delay", "2=300"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\r");
    EXPECT_EQ(line.read_for(150), "OK0\r");
    line.send("AG 512\r");
    EXPECT_EQ(line.read_for(150), ""); // not yet
    EXPECT_EQ(line.answer(), "OK5\rnotes");
    line.send("AG 512\r");
    EXPECT_EQ(line.read_for(150), "OK0\r");
}

TEST_F(Session, GarbageNeverPutsItOutOfStep)
{
    auto emulator = start();
    LineClient line(dir / "line");
    // The explicit length of 3 keeps the leading zero byte, which would otherwise end the string.
    // These three bytes have no carriage return of their own, so together with AQ they give a
    // single answer.
    line.send(std::string("\0\xFF\n", 3) + "AQ\rAP zz\rAMM\rAW " + std::string(5000, 'p') + "\r");
    EXPECT_EQ(line.answer(), "ER15\runknown request");
    EXPECT_EQ(line.answer(), "ER14\rbad block size");
    EXPECT_EQ(line.answer(), "ER17\rmalformed request");
    // The overlong request is consumed up to its carriage return and answered once, so none of its
    // tail is taken for a new request.
    EXPECT_EQ(line.answer(), "ER16\rrequest too long");
    line.send("AR /notes.txt\rAG 512\r");
    EXPECT_EQ(line.answer(), "OK0\r");
    EXPECT_EQ(line.answer(), "OK5\rnotes");
}

TEST_F(Session, ALinkServedByAnotherEmulatorIsRefusedAndAStaleOneReplaced)
{
    auto first = start();
    ProcessResult second = run_process({CARDEMU_PATH, "--link", dir / "line", dir / "card"}, 5000);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "cardemu: " + (dir / "line") +
                              " is the line of another running cardemu (" + first->slave() +
                              "); stop that one, or give another --link\n");
    EXPECT_EQ(fs::read_symlink(dir / "line").string(), first->slave());
    LineClient line(dir / "line");
    line.send("AR /notes.txt\r");
    EXPECT_EQ(line.answer(), "OK0\r"); // the first still serves it
    // The first emulator has to be gone before the stale link is made: it removes its own link as
    // it ends, and create_symlink throws if the name is still taken.
    first.reset();
    // As after a crash: the link stays, its pseudo-terminal is gone.
    fs::create_symlink("/dev/pts/no-such-line", dir / "line");
    auto replacing = start();
    EXPECT_EQ(fs::read_symlink(dir / "line").string(), replacing->slave());
}

TEST_F(Session, ALinkLeftByAKilledEmulatorIsReplacedWhateverItsLineIsNow)
{
    // After a kill -9 the link and its pid file stay; the line's number may
    // since belong to an unrelated terminal, which must not be written to.
    int unrelated_master = -1, unrelated_slave = -1;
    char unrelated[128];
    ASSERT_EQ(openpty(&unrelated_master, &unrelated_slave, unrelated, nullptr, nullptr), 0);
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    // Until it is waited for, an exited child remains as a zombie and its pid still counts as an
    // existing process.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // Pid files naming a process that is gone, and one that runs but is no
    // cardemu (this test).
    for (pid_t maker : {gone, getpid()}) {
        SCOPED_TRACE(maker);
        fs::remove(dir / "line");
        fs::create_symlink(unrelated, dir / "line");
        // The pid file holds the maker's pid on the first line and the path of its line on the
        // second.
        write_file(dir / "line.pid", std::to_string(maker) + "\n" + unrelated + "\n");
        auto replacing = start();
        EXPECT_EQ(fs::read_symlink(dir / "line").string(), replacing->slave());
        replacing.reset();
        EXPECT_FALSE(fs::exists(dir / "line.pid")) << "removed with the link";
    }
    EXPECT_EQ(close(unrelated_slave), 0);
    EXPECT_EQ(close(unrelated_master), 0);
}

// The pid file beside the link is never written through a link, and a file
// there that is no cardemu's is not replaced; of the old ".part" name
// nothing is used.
TEST_F(Session, APidFileIsNeverWrittenThroughALinkNorReplaced)
{
    write_file(dir / "victim", "kept");
    fs::create_symlink(dir / "victim", dir / "line.pid.part");
    {
        // The inner block ends this emulator, and with it its pid file, before a link is put under
        // the same name.
        auto served = start();
        EXPECT_EQ(read_file(dir / "victim"), "kept");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "line.pid")));
    }
    fs::create_symlink(dir / "victim", dir / "line.pid");
    ProcessResult r = run_process({CARDEMU_PATH, "--link", dir / "line", dir / "card"}, 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cardemu: " + (dir / "line.pid") + ": Too many levels of symbolic links\n");
    // Removes the link itself, not the file it leads to, so that "victim" can still be checked at
    // the end.
    fs::remove(dir / "line.pid");
    write_file(dir / "line.pid", "a file of someone else's\n");
    r = run_process({CARDEMU_PATH, "--link", dir / "line", dir / "card"}, 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cardemu: " + (dir / "line.pid") + " exists and is not a cardemu pid file\n");
    EXPECT_EQ(read_file(dir / "line.pid"), "a file of someone else's\n");
    EXPECT_EQ(read_file(dir / "victim"), "kept");
}

// Cardemus started at the same moment on one link: one serves it, each
// other is refused and names the line the first serves.
TEST_F(Session, OfSeveralStartedAtOnceOnOneLinkOneServes)
{
    constexpr int kAtOnce = 8;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // Belongs to the round, so its processes are let go before the next round starts on the
        // same link.
        std::vector<std::unique_ptr<BackgroundProcess>> started;
        for (int i = 0; i < kAtOnce; i++)
            started.push_back(std::make_unique<BackgroundProcess>(
                std::vector<std::string>{CARDEMU_PATH, "--link", dir / "line", dir / "card"}));
        std::vector<std::string> lines;
        std::string served;
        for (auto &emulator : started) {
            // The emulator that serves prints its line's name first; a refused one gives no such
            // line, which leaves an empty string here.
            lines.push_back(first_word(emulator->read_line(5000)));
            if (!lines.back().empty())
                served = lines.back();
        }
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &l) { return !l.empty(); }),
                  1)
            << "one serves";
        // A second pass is needed because the refusals name the served line, which is known only
        // once every process has been read from.
        for (std::size_t i = 0; i < started.size(); i++) {
            if (!lines[i].empty())
                continue;
            ASSERT_TRUE(started[i]->wait_exit(5000));
            EXPECT_EQ(started[i]->status(), 1);
            EXPECT_EQ(started[i]->err(), "cardemu: " + (dir / "line") +
                                             " is the line of another running cardemu (" + served +
                                             "); stop that one, or give another --link\n");
        }
        EXPECT_EQ(fs::read_symlink(dir / "line").string(), served);
        LineClient line(dir / "line");
        line.send("AR /notes.txt\r");
        EXPECT_EQ(line.answer(), "OK0\r");
    }
}

// A served device's path can be long (a by-id name deep in a folder): the
// link to it is still known for its maker's, refused while that one runs
// and removed when it ends.
TEST_F(Session, ALinkToALongDevicePathIsKnownWhole)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Three folder names of 200 characters pass 600 in total while each stays below the usual 255
    // limit for one name.
    fs::path folder = dir.path();
    for (char c : {'a', 'b', 'c'})
        folder /= std::string(200, c);
    fs::create_directories(folder);
    const std::string device = folder / "tty";
    fs::create_symlink(name, device);
    ASSERT_GT(device.size(), 600u);
    {
        // start() also checks that the link holds this long path as given, not the terminal it
        // resolves to.
        auto first = start({"--device", device});
        ProcessResult second =
            run_process({CARDEMU_PATH, "--link", dir / "line", dir / "card"}, 5000);
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.err.find("another running cardemu (" + device + ")"), std::string::npos)
            << second.err;
        EXPECT_EQ(fs::read_symlink(dir / "line").string(), device);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "line"))) << "removed with its maker";
    EXPECT_EQ(close(slave), 0);
    EXPECT_EQ(close(master), 0);
}

// At most two hex digits belong to an escape: \x41 gives A and the B after it stays a letter.
TEST_F(Session, NoiseEscapesGiveTheirBytes)
{
    // A hex escape followed by a letter that could pass for a hex digit.
    auto emulator = start({"--noise", "\\x41B"});
    LineClient line(dir / "line");
    line.send("AR /notes.txt\r");
    EXPECT_EQ(line.read_for(300), "ABOK0\r");
}

TEST_F(Session, HelpAndVersion)
{
    ProcessResult help = run_process({CARDEMU_PATH, "--help"}, 5000);
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("usage: cardemu [options] FOLDER\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  --babble N"), std::string::npos);
    ProcessResult version = run_process({CARDEMU_PATH, "--version"}, 5000);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "cardemu (cardline) " CARDLINE_VERSION "\n");
}

TEST_F(Session, StartFailuresAreClearAndLeaveNothing)
{
    auto missing = run_process({CARDEMU_PATH, dir / "no-such-folder"}, 5000);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no-such-folder"), std::string::npos);
    const std::pair<std::vector<std::string>, std::string> bad_options[] = {
        {{"--fail", "x"}, "--fail takes a number above 0"},
        {{"--bogus", "x"}, "unknown option --bogus"},
        {{"--count", "3"}, "--count takes N=DIGITS"},
        {{"--surplus", "3=0"}, "--surplus takes N=K"},
        {{"--slow"}, "--slow needs a value"},
        {{}, "no FOLDER given"},
        {{"a", "b"}, "more than one FOLDER"},
    };
    for (const auto &[options, message] : bad_options) {
        std::vector<std::string> argv = {CARDEMU_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        if (options.size() > 1 &&
            options[0][0] == '-') // an option with its value: the folder follows
            argv.push_back(dir / "card");
        auto bad = run_process(argv, 5000);
        EXPECT_EQ(bad.status, 1) << message;
        EXPECT_EQ(bad.err.rfind("cardemu: " + message + "\nusage: cardemu", 0), 0u) << bad.err;
    }
    write_file(dir / "taken", "file");
    auto link = run_process({CARDEMU_PATH, "--link", dir / "taken", dir / "card"}, 5000);
    EXPECT_EQ(link.status, 1);
    EXPECT_EQ(read_file(dir / "taken"), "file");
}

} // namespace
