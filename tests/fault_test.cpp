// SPDX-License-Identifier: MIT
// Faults from the card server's side and from the local side, against the
// real programs: every case states the exit status, the message, and what
// both files hold afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "e2e_fixture.h"

namespace {

const std::string kCardData = random_bytes(1500, 1);
const std::string kLocalData = random_bytes(1300, 2);

// The programs on the fixture's files: a push of local.bin, a pull into it,
// and a listing of "/".
const ProgramRun kPush{"pushcard", {"local.bin", "/card.bin"}};
const ProgramRun kPull{"pullcard", {"/card.bin", "local.bin"}};
const ProgramRun kScan{"scancard", {"/"}};

class FaultRun : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        reset_files();
    }
    // A fresh case: the files as they were, and no record of the run before.
    void reset_files()
    {
        forget_last_run();
        write_file(dir / "card/card.bin", kCardData);
        write_file(dir / "work/local.bin", kLocalData);
    }
    ProcessResult push(const std::vector<std::string> &options)
    {
        auto emulator = serve(options);
        return tool(kPush);
    }
    // Pulls into local, which holds kLocalData until then.
    ProcessResult pull(const std::vector<std::string> &options,
                       const std::string &local = "local.bin")
    {
        auto emulator = serve(options);
        return tool("pullcard", {"1", "115200", "/card.bin", local});
    }
    std::string card() { return read_file(dir / "card/card.bin"); }
    // What a failed pull into local.bin says of it.
    const std::string kLocalLeft = out("the local file local.bin is left as it was\n");
    std::string local() { return read_file(dir / "work/local.bin"); }
};

TEST_F(FaultRun, SilentBeforeTheFirstAnswer)
{
    ProcessResult r = push({"--silent-from", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer());
    EXPECT_TRUE(same_bytes(card(), kCardData)); // the request was never carried out
    EXPECT_TRUE(same_bytes(local(), kLocalData));
}

TEST_F(FaultRun, SilentHalfwayThroughAPayload)
{
    ProcessResult r = pull({"--stall", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer() + kLocalLeft);
    EXPECT_TRUE(same_bytes(local(), kLocalData)); // the copy before, whole
    EXPECT_TRUE(same_bytes(card(), kCardData));
}

TEST_F(FaultRun, SilentAfterABlockOfAPush)
{
    ProcessResult r = push({"--silent-from", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer() + out("the card file /card.bin is left incomplete: it holds 512 "
                                       "bytes, or 1024 with the block whose answer failed\n"));
    EXPECT_TRUE(same_bytes(card(), kLocalData.substr(0, 512)));
    EXPECT_TRUE(same_bytes(local(), kLocalData));
}

TEST_F(FaultRun, LineClosedInTheMiddleOfAPayload)
{
    ProcessResult r = pull({"--hangup", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lost_line() + kLocalLeft);
    EXPECT_TRUE(same_bytes(local(), kLocalData));
    EXPECT_TRUE(same_bytes(card(), kCardData));
}

TEST_F(FaultRun, CountsBeyondTheBuffer)
{
    ProcessResult r = push({"--count", "2=600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out("Error: answer from sd-server longer than 515 bytes\n"
                         "the card file /card.bin is left incomplete: it holds 0 bytes, or 512 "
                         "with the block whose answer failed\n"));
    EXPECT_TRUE(same_bytes(card(), kLocalData.substr(0, 512)));
    // A block beyond the 512 bytes asked for is garbled, whatever its count:
    // within the buffer or beyond it.
    for (const char *count : {"2=513", "2=515", "2=516", "2=100000", "2=99999999999"}) {
        SCOPED_TRACE(count);
        forget_last_run();
        r = pull({"--count", count});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, garbled_answer() + kLocalLeft);
        EXPECT_TRUE(same_bytes(local(), kLocalData));
    }
}

TEST_F(FaultRun, NoiseOutsideTheHeaderGrammar)
{
    ProcessResult r = push({"--noise", "zz "});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(card(), kLocalData));
    write_file(dir / "card/card.bin", kCardData);
    r = pull({"--noise", "x\\n\\t-+#~\\x7F\\x80"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(local(), kCardData));
}

// An answer without status letters at each point of each program: status 1,
// one message, no request after it, and the local file as it was.
struct GarbledCase {
    ProgramRun program;
    long answer;       // the request whose answer is garbled
    int lines_before;  // listing lines printed, the short one the last
    std::string card;  // the card file afterwards
    std::string local; // the local file afterwards
    std::string told;  // after the message: what became of the files
};

TEST_F(FaultRun, GarbledAnswerFailsAndSendsNothingMore)
{
    // The card carries out the request whose answer was garbled (the open
    // truncates, the block is written); nothing after it comes.
    const GarbledCase cases[] = {
        {kPush, 1, 0, "", kLocalData, ""},
        {kPush, 3, 0, kLocalData.substr(0, 1024), kLocalData,
         "the card file /card.bin is left incomplete: it holds 512 bytes, or 1024 with the block "
         "whose answer failed\n"},
        {kPull, 1, 0, kCardData, kLocalData, ""},
        {kPull, 3, 0, kCardData, kLocalData, "the local file local.bin is left as it was\n"},
        // The begin answer is an empty line, the first entry a line of its own.
        {kScan, 1, 0, kCardData, kLocalData, ""},
        {kScan, 3, 2, kCardData, kLocalData, ""},
    };
    std::string listing;
    {
        auto emulator = serve();
        listing = tool(kScan).out;
    }
    for (const GarbledCase &c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " answer " + std::to_string(c.answer));
        reset_files();
        auto emulator = serve({"--garble", std::to_string(c.answer)});
        ProcessResult r = tool(c.program);
        emulator->stop();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(requests().size(), static_cast<std::size_t>(c.answer));
        EXPECT_EQ(r.out, first_lines(listing, c.lines_before) + garbled_answer() + out(c.told));
        EXPECT_TRUE(same_bytes(card(), c.card));
        EXPECT_TRUE(same_bytes(local(), c.local));
    }
}

// An answer that carries more bytes than its count says (noise on a digit
// of the count: "OK502" for a block of 512), at each point of each program,
// with and without --verify: the bytes beyond the count wait before the next
// request, or come in the end check after the last answer.  Status 1, the
// garbled message, no request after it, and the local file as it was.
struct SurplusCase {
    std::vector<std::string> options; // before the operands
    ProgramRun program;
    long answer;      // the answer whose count is short
    long surplus;     // by so many bytes
    long requests;    // requests sent in all
    int lines_before; // listing lines printed, the short one the last
    std::string card; // the card file afterwards
    std::string told; // after the message: what became of the files
};

// What a listing prints before the message: its lines up to the short
// answer's, which is cut by the bytes its count left out.
std::string shown_before(const std::string &listing, const SurplusCase &c, const std::string &eol)
{
    if (c.lines_before == 0)
        return "";
    const std::string before = first_lines(listing, c.lines_before - 1);
    std::string line = first_lines(listing, c.lines_before).substr(before.size());
    line.resize(line.size() - eol.size());
    const std::size_t kept =
        line.size() > static_cast<std::size_t>(c.surplus) ? line.size() - c.surplus : 0;
    return before + line.substr(0, kept) + eol;
}

TEST_F(FaultRun, BytesBeyondAnAnswersCountMakeItGarbled)
{
    const std::string pushed_part =
        "the card file /card.bin is left incomplete: it holds %d bytes\n";
    auto card_holds = [&](int bytes) {
        char text[128];
        std::snprintf(text, sizeof text, pushed_part.c_str(), bytes);
        return std::string(text);
    };
    const std::string kept = "the local file local.bin is left as it was\n";
    const std::vector<std::string> verify = {"--verify"};
    std::string listing;
    {
        auto emulator = serve();
        listing = tool(kScan).out;
    }
    const int entries = static_cast<int>(std::count(listing.begin(), listing.end(), '\n'));
    // A push of 1300 bytes: the open, then blocks 2 to 4; a pull of 1500:
    // the open, blocks 2 to 4 and the empty answer 5; with --verify, the read
    // back or the second read after them.  A listing: the begin answer,
    // then an answer an entry, then the end.
    const std::vector<SurplusCase> cases = {
        {{}, kPush, 1, 10, 1, 0, "", card_holds(0)},
        {{}, kPush, 1, 500, 1, 0, "", card_holds(0)},
        {{}, kPush, 3, 1, 3, 0, kLocalData.substr(0, 1024), card_holds(1024)},
        {{}, kPush, 3, 10, 3, 0, kLocalData.substr(0, 1024), card_holds(1024)},
        {{}, kPush, 4, 10, 4, 0, kLocalData, ""},
        {{}, kPush, 4, 500, 4, 0, kLocalData, ""},
        {verify, kPush, 4, 10, 4, 0, kLocalData, ""},
        {verify, kPush, 6, 10, 6, 0, kLocalData,
         "the card file /card.bin is pushed whole but could not be verified\n"},
        {{}, kPull, 1, 10, 1, 0, kCardData, kept},
        {{}, kPull, 3, 1, 3, 0, kCardData, kept},
        {{}, kPull, 3, 10, 3, 0, kCardData, kept},
        {{}, kPull, 3, 500, 3, 0, kCardData, kept},
        {{}, kPull, 4, 10, 4, 0, kCardData, kept},
        {{}, kPull, 5, 1, 5, 0, kCardData, kept},
        {{}, kPull, 5, 10, 5, 0, kCardData, kept},
        {verify, kPull, 3, 10, 3, 0, kCardData, kept},
        {verify, kPull, 4, 10, 4, 0, kCardData, kept},
        {verify, kPull, 8, 10, 8, 0, kCardData, kept},
        {verify, kPull, 10, 1, 10, 0, kCardData, kept},
        {{}, kScan, 1, 10, 1, 1, kCardData, ""},
        {{}, kScan, 2, 1, 2, 2, kCardData, ""},
        {{}, kScan, 2, 500, 2, 2, kCardData, ""},
        {{}, kScan, entries, 10, entries, entries, kCardData, ""},
    };
    for (const SurplusCase &c : cases) {
        SCOPED_TRACE(std::string(c.options.empty() ? "" : "--verify ") + c.program.name +
                     " answer " + std::to_string(c.answer) + " by " + std::to_string(c.surplus));
        reset_files();
        auto emulator =
            serve({"--surplus", std::to_string(c.answer) + "=" + std::to_string(c.surplus)});
        std::vector<std::string> operands = c.options;
        operands.insert(operands.end(), {"1", "115200"});
        operands.insert(operands.end(), c.program.operands.begin(), c.program.operands.end());
        ProcessResult r = tool(c.program.name, operands);
        emulator->stop();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(requests().size(), static_cast<std::size_t>(c.requests));
        EXPECT_EQ(r.out, shown_before(listing, c, out("\n")) + garbled_answer() + out(c.told));
        EXPECT_TRUE(same_bytes(card(), c.card));
        EXPECT_TRUE(same_bytes(local(), kLocalData));
    }
}

// A late answer left on the line by an earlier run is not taken for the
// answer to the first request.
TEST_F(FaultRun, BytesLeftOnTheLineBeforeAProgramStartsAreDropped)
{
    ProcessResult r = pull({"--stale", "OK0\\r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(local(), kCardData));
    write_file(dir / "work/local.bin", kLocalData);
    r = push({"--stale", "ER5\\rstale"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(card(), kLocalData));
    std::string listing;
    {
        auto emulator = serve();
        listing = tool(kScan).out;
    }
    auto emulator = serve({"--stale", "OK6\\rstale!"});
    r = tool(kScan);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing);
}

// --- answers in step ---------------------------------------------------------

// Runs program on the card and local files of the fixture against an
// emulator with options; scancard lists "/".
struct Outcome {
    ProcessResult result;
    std::string card, local;
};

// A program and what it makes of a clean line: the file it copies to, and
// what that file then holds (for a listing, its output).
struct InStepCase {
    ProgramRun program;
    std::string Outcome::*copy;
    const std::string *copied;
};

class InStep : public FaultRun {
protected:
    Outcome run(const ProgramRun &program, const std::vector<std::string> &options)
    {
        reset_files();
        auto emulator = serve(options);
        ProcessResult r = tool(program);
        return Outcome{r, card(), local()};
    }
    bool exact(const InStepCase &c, const Outcome &run)
    {
        if (c.copy != nullptr)
            return run.*c.copy == *c.copied;
        return run.result.out == clean_listing();
    }
    std::string clean_listing()
    {
        if (listing_.empty())
            listing_ = run(kScan, {}).result.out;
        return listing_;
    }

private:
    std::string listing_;
};

const InStepCase kPrograms[] = {
    {kPull, &Outcome::local, &kCardData},
    {kPush, &Outcome::card, &kLocalData},
    {kScan, nullptr, nullptr},
};

TEST_F(InStep, ADeviceStillAnsweringAnEarlierRunIsWaitedOut)
{
    // The rest of an earlier block answer trickles out while the program
    // opens the line: a purge at open cannot drop what has not come yet.
    // Each run meets a new pseudo-terminal, a device with no record: gaps of
    // 1 ms and 5 ms are a tenth or less of an unknown line's quiet window
    // (50 ms), so a loaded host's late byte still falls within it.
    const std::string old_answer = "OK512\\r" + std::string(300, 's') + "OK0\\r";
    for (const char *pace : {"1", "5"})
        for (const InStepCase &c : kPrograms) {
            SCOPED_TRACE(std::string(c.program.name) + " " + pace);
            Outcome r = run(c.program, {"--stale", old_answer, "--stale-pace", pace});
            EXPECT_EQ(r.result.status, 0) << r.result.out;
            EXPECT_TRUE(exact(c, r));
            if (c.copy != nullptr) { // a copy prints nothing
                EXPECT_EQ(r.result.out, "");
            }
        }
}

// With no record of the last run on the port, whatever sent last may be
// anything (a network bridge with latency of its own, another program): the
// quiet window is an unknown line's 50 ms even on a pseudo-terminal, so an
// answer trickling a byte every 20 ms is waited out, not taken for the
// first request's.
TEST_F(InStep, AnAnswerTricklingWithNoRecordOfTheLastRunIsWaitedOut)
{
    for (const InStepCase &c : kPrograms) {
        SCOPED_TRACE(c.program.name);
        Outcome r = run(c.program, {"--stale", "zzzzzzOK0\\r", "--stale-pace", "20"});
        EXPECT_EQ(r.result.status, 0) << r.result.out;
        EXPECT_TRUE(exact(c, r));
    }
}

TEST_F(InStep, AnOldAnswerAfterTheFirstRequestIsNeverTakenForThisRunsOwn)
{
    // Either the copy is exact, or status 1 with a message (an old refusal
    // read as this run's is printed as one): never 0 with the wrong bytes.
    const char *const old_answers[] = {"OK\\r", "OK0\\r", "OK5\\rhello", "ER3\\rold"};
    for (const InStepCase &c : kPrograms) {
        for (const char *old_answer : old_answers) {
            SCOPED_TRACE(std::string(c.program.name) + " " + old_answer);
            Outcome r = run(c.program, {"--late", old_answer});
            if (r.result.status == 0) {
                EXPECT_TRUE(exact(c, r));
                continue;
            }
            EXPECT_EQ(r.result.status, 1);
            EXPECT_NE(r.result.out, "");
            EXPECT_EQ(r.result.err, "");
        }
    }
}

// An old answer right behind the first request, just ahead of the device's
// own first answer, while the card then takes a while over a later one
// (busy writing): the end check alone would miss it once the card takes
// longer than its window.  The look before each request finds the device's
// own answer waiting.
TEST_F(InStep, AnAnswerOwedIsCaughtHoweverSlowTheCardIsLater)
{
    struct OwedCase {
        ProgramRun program;
        const char *old_answer;
        std::string told; // after the message: what became of the files
    };
    const OwedCase cases[] = {
        {kPull, "OK5\\rhello", "the local file local.bin is left as it was\n"},
        {kPush, "OK0\\r", "the card file /card.bin is left incomplete: it holds 0 bytes\n"}};
    for (const OwedCase &c : cases) {
        for (const char *delay : {"2=40", "2=500"}) {
            SCOPED_TRACE(std::string(c.program.name) + " " + delay);
            Outcome r = run(c.program, {"--late", c.old_answer, "--delay", delay});
            EXPECT_EQ(r.result.status, 1);
            EXPECT_EQ(r.result.out, out("Error: answers from sd-server on " + p.port_name(1) +
                                        " out of step; try again\n" + c.told));
            EXPECT_EQ(r.result.err, "");
            EXPECT_EQ(requests().size(), 1u); // nothing after the first request
        }
    }
}

TEST_F(InStep, AHeaderThatNeverEndsIsGarbledWithinTheAnswerLimit)
{
    auto began = std::chrono::steady_clock::now();
    Outcome r = run(kPull, {"--babble", "2"});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, garbled_answer() + kLocalLeft);
    EXPECT_TRUE(same_bytes(r.local, kLocalData));
    // The answer limit is 10 s; the bound leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_F(FaultRun, RefusedOpenTouchesNeitherFile)
{
    ProcessResult r = pull({"--fail", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: Unable to open nodefile /card.bin\n"
                                  "Error from sd-server:  injected failure\n"));
    EXPECT_TRUE(same_bytes(local(), kLocalData));
    r = push({"--fail", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(card(), kCardData));
}

// A target in a folder that is not there, or a folder named with its
// separator that is not there: said as such, not as a folder or a file
// not found; the earlier local file elsewhere is not touched.
TEST_F(FaultRun, LocalFolderMissing)
{
    for (const std::string target : {"no/such/folder.bin", "nodir/", "local.bin/x.bin"}) {
        SCOPED_TRACE(target);
        reset_files();
        ProcessResult r = pull({}, target);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, out("Error: Unable to open localfile " + target + "\n") +
                             out(target + ": no such folder\n"));
        EXPECT_TRUE(same_bytes(card(), kCardData));
        EXPECT_TRUE(same_bytes(local(), kLocalData));
        EXPECT_FALSE(fs::exists(dir / "work/no"));
        EXPECT_FALSE(fs::exists(dir / "work/nodir"));
    }
}

TEST_F(FaultRun, LocalFileUnreadable)
{
    // A folder in place of the file: it opens but cannot be read on Linux,
    // and does not open at all on Windows.
    fs::create_directories(dir / "work/folder");
    auto emulator = serve();
    ProcessResult r = tool("pushcard", {"1", "115200", "folder", "/card.bin"});
    EXPECT_EQ(r.status, 1);
    if (p.windows)
        EXPECT_EQ(r.err, out("Error: Unable to open localfile folder\n") +
                             local_reason("folder", "", "Access denied"));
    else
        EXPECT_EQ(r.err, "Error: Unable to read localfile folder\nfolder: Is a directory\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
