// SPDX-License-Identifier: MIT
// The three drivers against the scripted port: request bytes, console output,
// exit status and local files.
#include "driver_test_support.h"
#include "failing_reads.h"

namespace {

namespace fs = std::filesystem;

// --- pushcard ---------------------------------------------------------------

class Push : public DriverTest {
protected:
    // Takes the local path as it stands and writes no file there, unlike start() of the fixture,
    // so a test puts its own file in place first or names one that is missing or unreadable.
    Outcome push(const std::string &local, const std::string &card = "/c.bin")
    {
        return run(pushcard_run, {"pushcard", "3", "115200", local, card});
    }
};

// The 1129 bytes make blocks of 512, 512 and 105, the last announced as "AP 105". Four answers are
// fed: one for the open request and one for each of the three blocks.
TEST_F(Push, SendsFileInBlocksOf512AndTheRest)
{
    std::string data = random_bytes(1129);
    write_file(dir / "f", data);
    scripted::feed("OK\rOK\rOK\rOK\r");
    Outcome r = push(dir / "f");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(scripted::sent(), "AW /c.bin\r" + put_request(data.substr(0, 512)) +
                                    put_request(data.substr(512, 512)) +
                                    put_request(data.substr(1024)));
    // Three calls for four requests: the blocks are counted here, the open request is not.
    EXPECT_EQ(scripted::send_buf_calls(), 3);
    // The port operand counts from 1 and the opened index from 0, so "3" opens index 2, the device
    // the messages call ttyUSB2.
    EXPECT_EQ(scripted::opened_index(), 2);
    EXPECT_EQ(scripted::opened_baud(), 115200);
    EXPECT_EQ(scripted::opened_timeout(), 250); // ms per byte
    EXPECT_EQ(scripted::close_calls(), 1);
    EXPECT_EQ(scripted::holder_lookups(), 0) << "looked for only after a failure";
}

// The server reads the count as text up to the carriage return. The sizes cover one, two and three
// digits, 10 and 100 for zeros that must stay, and 512 for a block filled to the last byte. None
// exceeds 512, so one put follows the open in each round.
TEST_F(Push, CountDigitsHaveNoLeadingZeros)
{
    for (std::size_t size : {1u, 7u, 10u, 100u, 512u}) {
        restart_script();
        std::string data(size, 'x');
        write_file(dir / "f", data);
        scripted::feed("OK\rOK\r");
        EXPECT_EQ(push(dir / "f").status, 0);
        EXPECT_EQ(scripted::sent(), "AW /c.bin\rAP " + std::to_string(size) + "\r" + data);
    }
}

// A file of no bytes brings no "AP 0" request: the card file is opened for writing and the run
// ends well after that one answer.
TEST_F(Push, EmptyFileSendsOnlyTheOpenRequest)
{
    write_file(dir / "f", "");
    scripted::feed("OK\r");
    Outcome r = push(dir / "f");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(scripted::sent(), "AW /c.bin\r");
}

// The local file is tried before any request goes out, but after the port is opened, which is why
// one close is still expected. The message goes to standard error, unlike a refusal by the server,
// which is printed on standard output.
TEST_F(Push, MissingLocalFileReachesNothing)
{
    Outcome r = push(dir / "none");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to open localfile " + (dir / "none") + "\n" + (dir / "none") +
                         ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(scripted::close_calls(), 1);
}

// The count after "ER" is the length of the text behind the carriage return: "no such path" has 12
// characters. With a count of 0 the second message line keeps its two spaces and ends there. No
// line about an incomplete card file follows, since the open was refused.
TEST_F(Push, RefusedOpenPrintsPathAndServerText)
{
    // An "ER" without text refuses the open too.
    const std::pair<const char *, std::string> refusals[] = {
        {"ER12\rno such path", kError + "Error: Unable to open nodefile /c.bin\n"
                                        "Error from sd-server:  no such path\n"},
        {"ER0\r", kError + "Error: Unable to open nodefile /c.bin\nError from sd-server:  \n"},
    };
    write_file(dir / "f", "abc");
    for (const auto &[refusal, printed] : refusals) {
        SCOPED_TRACE(refusal);
        restart_script();
        scripted::feed(refusal);
        Outcome r = push(dir / "f");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, printed);
        EXPECT_EQ(scripted::sent(), "AW /c.bin\r");
        EXPECT_EQ(scripted::close_calls(), 1);
    }
}

// The 1200 bytes would make blocks of 512, 512 and 176. The second is refused, so the card is said
// to hold the 512 bytes accepted before it. The second number given to card_holds is 0 because a
// refused block is not in doubt, unlike one whose answer was lost or garbled.
TEST_F(Push, RefusedBlockEndsTheCopy)
{
    std::string data = random_bytes(1200);
    write_file(dir / "f", data);
    // An "ER" with no count at all is taken like one with an empty text.
    const std::pair<const char *, std::string> refusals[] = {
        {"ER9\rcard full",
         kError + "Error: writing nodefile card full\n" + card_holds(512, 0, "/c.bin")},
        {"ER\r", kError + "Error: writing nodefile \n" + card_holds(512, 0, "/c.bin")},
    };
    for (const auto &[refusal, printed] : refusals) {
        SCOPED_TRACE(refusal);
        restart_script();
        // The "OK" after the refusal would answer a third block if the driver sent one, so a copy
        // that went on would show in the requests sent and in the status.
        scripted::feed(std::string("OK\rOK\r") + refusal + "OK\r");
        Outcome r = push(dir / "f");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, printed);
        EXPECT_EQ(scripted::sent(), "AW /c.bin\r" + put_request(data.substr(0, 512)) +
                                        put_request(data.substr(512, 512)));
        EXPECT_EQ(scripted::close_calls(), 1);
    }
}

TEST_F(Push, UnreadableLocalFileLeavesTheCardFileAlone)
{
    // A folder opens for reading on Linux, and the first read fails: the
    // card file is never opened, so opening it for writing cannot empty it.
    scripted::feed("OK\r");
    // The scratch folder itself is given as the local file. The "OK" fed above stays unused: it
    // would let an open request succeed, so the empty list of requests shows that none was made.
    Outcome r = push(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to read localfile " + dir.path() + "\n" + dir.path() +
                         ": Is a directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(scripted::close_calls(), 1);
}

// A read that fails part way through the local file ends the copy there:
// the bytes read before the error in that block never reach the card.
// Within the first block the card file is not even opened.
TEST_F(Push, AReadThatFailsPartWayEndsTheCopyThere)
{
    // 1100 bytes make blocks of 512, 512 and 76, so a read can fail in the first, the second or
    // the third.
    const std::string data = random_bytes(1100, 6);
    const std::string opened = "AW /c.bin\r";

    // good is how many bytes can be read before the error. With 511 the first block is not whole
    // and nothing is sent. With 512 or 513 the first block goes out and the second fails, after 0
    // or 1 bytes. With 1099 two blocks go out, and the 75 bytes read of the third are dropped, so
    // the card holds 1024.
    const struct {
        std::size_t good;
        std::string sent;
        std::string told; // after the system's reason, once the card file is open
    } cases[] = {
        {0, "", ""},
        {1, "", ""},
        {511, "", ""},
        {512, opened + put_request(data.substr(0, 512)), card_holds(512, 0, "/c.bin")},
        {513, opened + put_request(data.substr(0, 512)), card_holds(512, 0, "/c.bin")},
        {1099, opened + put_request(data.substr(0, 512)) + put_request(data.substr(512, 512)),
         card_holds(1024, 0, "/c.bin")},
    };
    const std::string path = dir / "f";
    write_file(path, data);
    for (const auto &[good, sent, told] : cases) {
        SCOPED_TRACE(good);
        restart_script();
        scripted::feed("OK\rOK\rOK\rOK\r");
        // Armed after the file is written and disarmed straight after the run, so that the failure
        // touches the driver's reads of this path and not the next round.
        failing_reads::arm(path, good);
        Outcome r = push(path);
        failing_reads::disarm();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A local failure is told on standard error as a whole, with what the card file holds on
        // the same stream, and standard output stays empty.
        EXPECT_EQ(r.err, "Error: Unable to read localfile " + path + "\n" + path +
                             ": Input/output error\n" + told);
        EXPECT_TRUE(same_bytes(scripted::sent(), sent));
        EXPECT_EQ(scripted::close_calls(), 1);
    }
}

// --- pullcard ---------------------------------------------------------------

class Pull : public DriverTest {
protected:
    // The card path comes before the local one in pullcard's operands, the reverse of pushcard's,
    // though this helper takes them in the same order as push().
    Outcome pull(const std::string &local, const std::string &card = "/b.bin")
    {
        return run(pullcard_run, {"pullcard", "3", "115200", card, local});
    }
    // An answer with its count taken from the payload: ok("ab") gives "OK2\rab". The payload may
    // hold NULs and carriage returns, since the reader goes by the count and not by a closing
    // byte.
    static std::string ok(const std::string &payload)
    {
        return "OK" + std::to_string(payload.size()) + "\r" + payload;
    }
};

// Three blocks take four gets: the driver can't tell from the 105 bytes of the third that the file
// is at its end, and asks until an answer counts 0. The bare "OK" at the front answers the open
// request.
TEST_F(Pull, FetchesUntilCountZero)
{
    std::string data = random_bytes(1129);
    scripted::feed("OK\r" + ok(data.substr(0, 512)) + ok(data.substr(512, 512)) +
                   ok(data.substr(1024)) + "OK0\r");
    Outcome r = pull(dir / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(scripted::sent(), "AR /b.bin\r" + kGet + kGet + kGet + kGet);
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), data));
    EXPECT_EQ(scripted::close_calls(), 1);
}

// Blocks of 2 and 3 bytes, far below the 512 asked for, are joined and the asking goes on. The
// closing "OK" has no count, which ends the copy as "OK0" does. The second block is a NUL, a
// carriage return and a line feed, which must reach the file unchanged; its length is given
// because the literal would otherwise stop at the NUL.
TEST_F(Pull, ShortBlockDoesNotEndTheCopy)
{
    scripted::feed("OK\r" + ok("ab") + ok(std::string("\0\r\n", 3)) + "OK\r");
    EXPECT_EQ(pull(dir / "out").status, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), std::string("ab\0\r\n", 5)));
    EXPECT_EQ(scripted::sent(), "AR /b.bin\r" + kGet + kGet + kGet);
}

// The first get is answered with a count of 0, so a single get is sent, and an empty copy is a
// success rather than an error.
TEST_F(Pull, EmptyCardFileEndsTheCopy)
{
    scripted::feed("OK\rOK0\r");
    Outcome r = pull(dir / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(scripted::sent(), "AR /b.bin\r" + kGet);
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), ""));
}

// The refusal comes before the local file is dealt with, so the output ends with the server's
// text: no line tells what became of the local file, as it does when a get is refused later.
TEST_F(Pull, RefusedOpenLeavesLocalFileUntouched)
{
    write_file(dir / "out", "keep me");
    scripted::feed("ER12\rno such file");
    Outcome r = pull(dir / "out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kError + "Error: Unable to open nodefile /b.bin\n"
                              "Error from sd-server:  no such file\n");
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), "keep me"));
    EXPECT_EQ(scripted::sent(), "AR /b.bin\r");
    EXPECT_EQ(scripted::close_calls(), 1);
}

// A failed pull leaves the target as it was: an earlier copy byte for
// byte, or no file where there was none, and no new file beside it.
TEST_F(Pull, RefusedGetFailsAndLeavesTheLocalFileAsItWas)
{
    const std::pair<const char *, std::string> refusals[] = {
        {"ER11\rread failed", kError + "Error: reading nodefile read failed\n"},
        {"ER0\r", kError + "Error: reading nodefile \n"},
    };
    const std::string out = dir / "out";
    // Both refusals run without and with an earlier copy, since the closing message and the
    // folder's expected content differ between the two.
    for (const auto &[refusal, printed] : refusals) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(refusal) + (earlier ? ", over an earlier copy" : ""));
            restart_script();
            // The round before may have left its earlier copy here, as when the second refusal
            // starts, so the file is removed before the case decides whether there is to be one.
            fs::remove(out);
            if (earlier)
                write_file(out, "the earlier copy");
            // One block of 5 bytes arrives before the refusal, so the pull fails with data already
            // in hand and not at an empty start.
            scripted::feed("OK\r" + ok("first") + refusal);
            Outcome r = pull(out);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, printed + (earlier ? "the local file " + out + " is left as it was\n"
                                                : "no local file " + out + " is made\n"));
            EXPECT_EQ(r.err, "");
            if (earlier)
                EXPECT_EQ(read_file(out), "the earlier copy");
            else
                EXPECT_FALSE(fs::exists(out));
            // The whole folder is listed, so a partial copy left under some other name would fail
            // here even though the target itself looks right.
            EXPECT_EQ(names_in(dir.path()),
                      earlier ? std::vector<std::string>{"out"} : std::vector<std::string>{});
            EXPECT_EQ(scripted::sent(), "AR /b.bin\r" + kGet + kGet);
        }
    }
}

// The local file is made only once the card file is open: the open request has gone out by the
// time the folder turns out to be missing, and no get follows it.
TEST_F(Pull, LocalFileThatCannotBeCreated)
{
    scripted::feed("OK\r");
    Outcome r = pull(dir / "no/such/folder");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to open localfile " + (dir / "no/such/folder") + "\n" +
                         (dir / "no/such/folder") + ": no such folder\n");
    EXPECT_EQ(scripted::sent(), "AR /b.bin\r");
    EXPECT_EQ(scripted::close_calls(), 1);
}

// A target in a folder that is not there named with a '/' at its end, or
// one too long for a path: the reason, and nothing made.
TEST_F(Pull, LocalFileThatCannotBeCreatedForOtherReasons)
{
    // A name of 5000 characters is past what Linux takes for a whole path (4096 bytes), so the
    // system's own reason is expected, where a missing folder gets the program's wording.
    const std::string too_long = dir / std::string(5000, 'n');
    const std::pair<std::string, std::string> targets[] = {
        {dir / "no/such/folder/", "no such folder"},
        {too_long, "File name too long"},
    };
    for (const auto &[target, reason] : targets) {
        // The trace shows the first 80 characters, enough to tell the targets apart without
        // printing the long name in full.
        SCOPED_TRACE(target.substr(0, 80));
        restart_script();
        scripted::feed("OK\r");
        Outcome r = pull(target);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Unable to open localfile " + target + "\n" + target + ": " +
                             reason + "\n");
        EXPECT_EQ(scripted::sent(), "AR /b.bin\r");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
}

// /dev/full can be opened, but a write to it fails with "No space left on device". All answers
// here are good, so status 1 comes from the local side alone. The target is called incomplete, not
// left as it was: a device is not kept aside and replaced like an ordinary file.
TEST_F(Pull, FullLocalDiskFails)
{
    scripted::feed("OK\r" + ok(std::string(512, 'x')) + "OK0\r");
    Outcome r = pull("/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to write localfile /dev/full\n"
                     "/dev/full: No space left on device\n"
                     "the local file /dev/full is incomplete\n");
    EXPECT_EQ(scripted::close_calls(), 1);
}

TEST_F(Pull, GetDataAnswerLongerThanTheBlockAskedForIsGarbled)
{
    // The buffer holds 515, but a get-data answer carries at most 512: one
    // message whatever its count beyond, within the buffer or past it.
    const std::string first = random_bytes(512, 4);
    // 513 is one more than was asked for, 515 just fills the buffer, 516 is the first count past
    // it and 100000 is far beyond. Since the first two would fit, the limit tested is the 512 of
    // the request and not the size of the buffer.
    for (std::size_t size : {513u, 515u, 516u, 100000u}) {
        SCOPED_TRACE(size);
        restart_script();
        // A whole block comes first, so the pull fails with a copy begun. The two gets expected
        // below are the one for this block and the one with the overlong answer.
        scripted::feed("OK\r" + ok(first) + ok(std::string(size, 'x')) + "OK0\r");
        Outcome r = pull(dir / "out");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kGarbledAnswer + "no local file " + (dir / "out") + " is made\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_EQ(scripted::sent(), "AR /b.bin\r" + kGet + kGet);
    }
}

// The disk fills in the middle of a pull: no request goes out after the
// write that failed, and the run fails with the system's reason.
TEST_F(Pull, ADiskThatFillsMidPullStopsTheRequests)
{
    // Twenty full blocks and the closing "OK0" would take 21 gets if the disk never filled.
    std::string answers = "OK\r";
    for (int i = 0; i < 20; i++)
        answers += ok(std::string(512, 'x'));
    scripted::feed(answers + "OK0\r");
    Outcome r = pull("/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to write localfile /dev/full\n"
                     "/dev/full: No space left on device\n"
                     "the local file /dev/full is incomplete\n");
    const std::string sent = scripted::sent();
    // Counts the gets in what was sent. The exact block at which the failure shows is left open,
    // as it depends on when the written bytes reach the device; only the two bounds are checked.
    std::size_t gets = 0;
    for (std::size_t at = sent.find(kGet); at != std::string::npos; at = sent.find(kGet, at + 1))
        gets++;
    EXPECT_GT(gets, 1u);  // past the first block: the write failed mid-pull
    EXPECT_LT(gets, 21u); // and nothing was asked after it
    // Answers left in the script belong to gets that were never sent, which confirms that the pull
    // stopped early.
    EXPECT_NE(scripted::unread(), "");
}

// An answer to a block put that announces more than the buffer holds.
TEST_F(Push, AnswerLongerThanBufferFails)
{
    // The 4 bytes of "data" are the block in doubt: the put was sent but its answer could not be
    // used, so the card may hold 0 bytes or 4. The count of 516 is one more than the buffer takes.
    // For a put this has a message of its own, where a get calls any count above 512 garbled.
    write_file(dir / "in", "data");
    scripted::feed("OK\rOK516\r" + std::string(516, 'x'));
    Outcome r = push(dir / "in");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: answer from sd-server longer than 515 bytes\n"
                     "the card file /c.bin is left incomplete: it holds 0 bytes, or 4 with the "
                     "block whose answer failed\n");
}

// --- failures shared by all three -------------------------------------------
// --progress before the operands, with standard error into a file (as
// here): the copy as without it, and nothing more printed.  The listing
// takes no such option.
TEST_F(DriverTest, ProgressIntoAFileShowsNothingMore)
{
    const std::string data = random_bytes(1129);
    write_file(dir / "local", data);
    scripted::feed("OK\rOK\rOK\rOK\r");
    // Calls run() directly, because start() passes no options. The requests expected are those of
    // the same copy without the option: blocks of 512, 512 and 105.
    Outcome push =
        run(pushcard_run, {"pushcard", "--progress", "3", "115200", dir / "local", "/c.bin"});
    EXPECT_EQ(push.status, 0);
    EXPECT_EQ(push.out, "");
    EXPECT_EQ(push.err, "");
    EXPECT_EQ(scripted::sent(), "AW /c.bin\r" + put_request(data.substr(0, 512)) +
                                    put_request(data.substr(512, 512)) +
                                    put_request(data.substr(1024)));

    restart_script();
    scripted::feed("OK\rOK3\rabcOK0\r");
    Outcome pull =
        run(pullcard_run, {"pullcard", "--progress", "3", "115200", "/b.bin", dir / "back"});
    EXPECT_EQ(pull.status, 0);
    EXPECT_EQ(pull.out, "");
    EXPECT_EQ(pull.err, "");
    EXPECT_EQ(read_file(dir / "back"), "abc");

    restart_script();
    // The option is refused before a port is opened, which the index of -1 shows. rfind with
    // position 0 matches only at the start of the output, so the usage text may go on after the
    // lines compared.
    Outcome scan = run(scancard_run, {"scancard", "--progress", "3", "115200", "/"});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(scan.out.rfind("Error: --progress is no option of scancard\nusage: scancard port "
                             "baud sdpathfilename\n",
                             0),
              0u)
        << scan.out;
    EXPECT_EQ(scripted::opened_index(), -1);
}

// --ports as the only operand: the devices the module lists, or one line
// when it lists none; status 0 and no port opened.
TEST_F(DriverTest, PortsListsTheDevicesPresentAndOpensNothing)
{
    // The lines are made up by the test and must come out as they are, in this order, with a
    // newline after each.
    const std::vector<std::string> two = {"/dev/ttyUSB0  port 1  FTDI FT232R USB UART",
                                          "/dev/ttyS0    port 17 UART"};
    for (const Program &program : {kPushcard, kPullcard, kScancard}) {
        for (bool any : {false, true}) {
            SCOPED_TRACE(std::string(program.name) + (any ? " two" : " none"));
            restart_script();
            scripted::list_ports(any ? two : std::vector<std::string>{});
            Outcome r = run(program.run, {program.name, "--ports"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, any ? two[0] + "\n" + two[1] + "\n" : "No serial ports found\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(scripted::opened_index(), -1);
        }
    }
}

// One point at which the answers stop. The same table serves a line that falls silent and a port
// that fails, which differ in the message but not in how far the run has come.
struct LostCase {
    const char *name;
    Program program;
    std::string answers; // what arrives before the line is lost
    std::string sent;
    std::string told; // after the failure: what became of the files
};

// Each program is cut once at its first request and once at its data. "pull_block" and
// "scan_entry" break off inside an answer, with 2 of 5 and 2 of 3 bytes there. "push_block" sends
// "AP 3" because start() puts "abc" into the local file.
const LostCase kLost[] = {
    {"push_open", kPushcard, "", "AW /card\r", ""},
    {"push_block", kPushcard, "OK\r", "AW /card\rAP 3\rabc", card_holds(0, 3)},
    {"pull_open", kPullcard, "", "AR /card\r", ""},
    {"pull_block", kPullcard, "OK\rOK5\rab", "AR /card\rAG 512\r", kLocalLeft},
    {"scan_begin", kScancard, "", "AB /card\r", ""},
    {"scan_entry", kScancard, "OK\rOK3\rab", "AB /card\rAM\r", ""},
};

class Lost : public DriverTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(Lost, SilentServerEndsWithStatus1)
{
    // A short limit keeps the silence brief: the run has to wait it out before it may report that
    // no answer came.
    answer_timeout = 30;
    scripted::feed(GetParam().answers);
    Outcome r = start(GetParam().program);
    EXPECT_EQ(r.status, 1);
    // Searched for, not compared whole, since a listing prints before the failure and a copy adds
    // a line after it. An answer that breaks off part way gets this same message.
    EXPECT_NE(r.out.find("Error: no answer from sd-server on ttyUSB2\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(scripted::sent(), GetParam().sent);
    EXPECT_EQ(scripted::close_calls(), 1);
}

// A program that has the device open beside this one may have read the
// answers: named after the failure, and looked for only then.
TEST_P(Lost, AnotherProgramOnTheDeviceIsNamedAfterNoAnswer)
{
    answer_timeout = 30;
    scripted::feed(GetParam().answers);
    scripted::held_by("cat, pid 4242");
    Outcome r = start(GetParam().program);
    EXPECT_EQ(r.status, 1);
    const std::string said = "Error: no answer from sd-server on ttyUSB2\ncheck that the device "
                             "is on and runs sd-server, the cable, the port (--ports lists "
                             "those present) and the baud rate\nanother program has "
                             "ttyUSB2 open (cat, pid 4242) and may have read the answers: close "
                             "it and try again\n";
    // Then what became of the files, for a copy begun.
    const std::string rest = r.out.substr(std::min(r.out.find(said), r.out.size()));
    // rest begins at the first line of the expected text. If that is not in the output, find gives
    // npos, and std::min turns it into the output's size, so rest is empty and the comparison
    // fails instead of substr throwing. Comparing up to the end also shows that nothing more is
    // printed.
    EXPECT_EQ(rest, said + told(GetParam().told));
    EXPECT_EQ(scripted::holder_lookups(), 1);
}

// A program holding the device is named a second into the wait for an
// answer that has not begun, as a notice on standard error, and the run
// goes on to its end; an answer begun that pauses as long is the device's
// own pace, and names nobody.
TEST_F(DriverTest, AHolderIsNamedASecondIntoAWaitForAnAnswerNotBegun)
{
    const std::string block = random_bytes(100, 3);
    const std::string rest = "OK100\r" + block + "OK0\r";
    for (bool begun : {false, true}) {
        SCOPED_TRACE(begun);
        restart_script();
        scripted::held_by("cat, pid 4242");
        // When the answer has begun, its status letters are split by the pause: "O" before it and
        // "K" after. The 1200 ms lie just past the second after which the holder would be named,
        // so the two rounds differ only in whether a byte came first.
        scripted::feed(begun ? "O" : "");
        scripted::feed_pause(1200);
        scripted::feed(begun ? "K\r" + rest : "OK\r" + rest);
        Outcome r = start(kPullcard);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, begun ? ""
                               : "another program has ttyUSB2 open (cat, pid 4242) and may "
                                 "have read the answers: close it and try again\n");
        // With an answer begun the holder is not even looked for, though held_by() has one ready
        // in both rounds.
        EXPECT_EQ(scripted::holder_lookups(), begun ? 0 : 1);
        EXPECT_TRUE(same_bytes(local(), block));
    }
}

TEST_P(Lost, DeadPortEndsWithStatus1)
{
    scripted::feed(GetParam().answers);
    // Once the answers are used up the port reports a failure instead of staying silent, so the
    // run ends without waiting for the answer limit and says that the line is lost, not that no
    // answer came.
    scripted::fail_when_exhausted();
    Outcome r = start(GetParam().program);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: lost the line to sd-server on ttyUSB2\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(scripted::close_calls(), 1);
}

// A carriage return ends a request, so the path here would reach the server as two: one for /x and
// one that opens /evil for writing. The path is checked with the port already open, hence the one
// close. Only the program is used from the table, not its answers.
TEST_P(Lost, CarriageReturnInCardPathIsRefusedBeforeAnythingIsSent)
{
    Outcome r = start(GetParam().program, "/x\rAW /evil");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: sdpathfilename must not contain a carriage return\n");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(scripted::close_calls(), 1);
    EXPECT_TRUE(same_bytes(read_file(dir / "local"), "abc"));
}

// Runs the tests of Lost over the whole table, named after the case. The names must differ from
// one another and hold only letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Drivers, Lost, ::testing::ValuesIn(kLost),
                         [](const auto &info) { return std::string(info.param.name); });

// An answer without status letters, at each point of each program: nothing
// more is sent, and what arrived before it is kept.
struct GarbledCase {
    const char *name;
    Program program;
    std::string answers;
    std::string sent;
    std::string out;
};

// Ways to miss the status letters: none at all, small letters, a bare count, "OK" split by a
// carriage return, a line feed in front, and "EE". In "pull_block" and "scan_entry" a good answer
// comes first, so the failure falls on the second data request.
const GarbledCase kGarbled[] = {
    {"push_open", kPushcard, "\r", "AW /card\r", kGarbledAnswer},
    {"push_block", kPushcard, "OK\rok\r", "AW /card\rAP 3\rabc", kGarbledAnswer + card_holds(0, 3)},
    {"pull_open", kPullcard, "12\r", "AR /card\r", kGarbledAnswer},
    {"pull_block", kPullcard, "OK\rOK5\rfirstO\rK5\rbytes", "AR /card\rAG 512\rAG 512\r",
     kGarbledAnswer + kLocalLeft},
    {"scan_begin", kScancard, "\n\r", "AB /card\r", kGarbledAnswer},
    {"scan_entry", kScancard, "OK\rOK5\rfirstEE3\rabc", "AB /card\rAM\rAM\r",
     "\nfirst\n" + kGarbledAnswer},
};

class Garbled : public DriverTest, public ::testing::WithParamInterface<GarbledCase> {};

TEST_P(Garbled, AnswerWithoutStatusFailsAndSendsNothingMore)
{
    const GarbledCase &c = GetParam();
    scripted::feed(c.answers);
    Outcome r = start(c.program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, told(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(scripted::sent(), c.sent);
    EXPECT_EQ(scripted::close_calls(), 1);
    // Only a pull has this file as its target. In "pull_block" the 5 bytes of the first block had
    // already arrived, and the file must still hold what start() wrote.
    if (c.program.run == pullcard_run) {
        EXPECT_TRUE(same_bytes(read_file(dir / "local"), "abc"));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Garbled, ::testing::ValuesIn(kGarbled),
                         [](const auto &info) { return std::string(info.param.name); });

// --- scancard ---------------------------------------------------------------

class Scan : public DriverTest {
protected:
    Outcome scan() { return run(scancard_run, {"scancard", "3", "115200", "/"}); }
};

// The listing ends here with the summary line, which is printed like the entries before it: four
// answers after the open bring four "AM" requests and no fifth. The count of 15 is the 8 blanks
// and the 7 characters of "3 files".
TEST_F(Scan, ListsEntriesUntilBlankLine)
{
    std::string e1(30, 'a'), e2(30, 'b'), e3(30, 'c');
    std::string summary = "        3 files";
    scripted::feed("OK\rOK30\r" + e1 + "OK30\r" + e2 + "OK30\r" + e3 + "OK15\r" + summary);
    Outcome r = scan();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + e1 + "\n" + e2 + "\n" + e3 + "\n" + summary + "\n");
    EXPECT_EQ(scripted::sent(), "AB /\rAM\rAM\rAM\rAM\r");
    EXPECT_EQ(scripted::close_calls(), 1);
}

// The text of the refusal follows the error line directly, with no path named, unlike the copy
// programs. An "ER" without a count leaves that line empty.
TEST_F(Scan, RefusedBeginSendsNoNextEntryAndFails)
{
    const std::pair<const char *, std::string> refusals[] = {
        {"ER11\rno such dir", kError + "no such dir\n"},
        {"ER1\rx", kError + "x\n"},
        {"ER\r", kError + "\n"},
    };
    for (const auto &[begin, printed] : refusals) {
        SCOPED_TRACE(begin);
        restart_script();
        scripted::feed(begin);
        Outcome r = scan();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, printed);
        EXPECT_EQ(scripted::sent(), "AB /\r");
    }
}

// The entry printed before the refusal stays on the console, and the refusal is told after it; the
// status alone marks the listing as cut short.
TEST_F(Scan, RefusedEntryEndsListingWithStatus1)
{
    scripted::feed("OK\rOK5\rfirstER6\rbroken");
    Outcome r = scan();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nfirst\n" + kError + "broken\n");
    EXPECT_EQ(scripted::sent(), "AB /\rAM\rAM\r");
}

// The program sets no limit of its own at 200 entries: it asks until the empty "OK". That makes
// 201 requests of 3 bytes ("AM" and a carriage return) after the 5 bytes of "AB /" and its
// carriage return, 608 in all.
TEST_F(Scan, ServerThatNeverEndsKeepsTheProgramAsking)
{
    std::string answers = "OK\r";
    for (int i = 0; i < 200; i++)
        answers += "OK5\rentry";
    answers += "OK\r";
    scripted::feed(answers);
    Outcome r = scan();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(scripted::sent().size(), 5u + 201u * 3u);
}

// The port module's own text comes first and the program's message after it. With no port opened
// there is nothing to close, so no close is expected, where the runs that fail later close the
// port once.
TEST_F(DriverTest, RefusedPortOpenStopsBeforeTheDriver)
{
    scripted::refuse_open("unable to open comport");
    Outcome r = run(scancard_run, {"scancard", "3", "9600", "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unable to open comport\nError: opening comport\n");
    EXPECT_EQ(scripted::sent(), "");
    EXPECT_EQ(scripted::close_calls(), 0);
}

} // namespace
