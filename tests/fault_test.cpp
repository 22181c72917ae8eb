// Faults from the card server's side and from the local side, against the
// real programs: every case states the exit status, the message, and what
// both files hold afterwards.
#include <chrono>

#include "e2e_fixture.h"

namespace {

class Faults : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        write_file(dir / "card/card.bin", card_data);
        write_file(dir / "work/local.bin", local_data);
    }
    ProcessResult push(const std::vector<std::string> &options)
    {
        auto emulator = serve(options);
        return tool("pushcard", {"1", "115200", "local.bin", "/card.bin"});
    }
    // Pulls into local.bin, which holds local_data until then.
    ProcessResult pull(const std::vector<std::string> &options,
                       const std::string &local = "local.bin")
    {
        auto emulator = serve(options);
        return tool("pullcard", {"1", "115200", "/card.bin", local});
    }
    // Runs program on the fixture's files: a push of local.bin, a pull into
    // it, or a listing of "/".
    ProcessResult run_program(const std::string &program)
    {
        if (program == "pushcard")
            return tool("pushcard", {"1", "115200", "local.bin", "/card.bin"});
        if (program == "pullcard")
            return tool("pullcard", {"1", "115200", "/card.bin", "local.bin"});
        return tool("scancard", {"1", "115200", "/"});
    }
    std::string card() { return read_file(dir / "card/card.bin"); }
    std::string local() { return read_file(dir / "work/local.bin"); }

    const std::string card_data = random_bytes(1500, 1);
    const std::string local_data = random_bytes(1300, 2);
};

TEST_F(Faults, SilentBeforeTheFirstAnswer)
{
    ProcessResult r = push({"--silent-from", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer());
    EXPECT_TRUE(same_bytes(card(), card_data)); // the request was never carried out
    EXPECT_TRUE(same_bytes(local(), local_data));
}

TEST_F(Faults, SilentHalfwayThroughAPayload)
{
    ProcessResult r = pull({"--stall", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer());
    EXPECT_TRUE(
        same_bytes(local(), card_data.substr(0, 512))); // the first block, nothing of the cut one
    EXPECT_TRUE(same_bytes(card(), card_data));
}

TEST_F(Faults, SilentAfterABlockOfAPush)
{
    ProcessResult r = push({"--silent-from", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer());
    EXPECT_TRUE(same_bytes(card(), local_data.substr(0, 512)));
    EXPECT_TRUE(same_bytes(local(), local_data));
}

TEST_F(Faults, LineClosedInTheMiddleOfAPayload)
{
    ProcessResult r = pull({"--hangup", "2"});
    EXPECT_EQ(r.status, 1);
    // Wine reads a closed pseudo-terminal as a silent line.
    EXPECT_EQ(r.out, p.windows ? no_answer() : lost_line());
    EXPECT_TRUE(same_bytes(local(), ""));
    EXPECT_TRUE(same_bytes(card(), card_data));
}

TEST_F(Faults, CountsBeyondTheBuffer)
{
    ProcessResult r = push({"--count", "2=600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out("Error: answer from sd-server longer than 515 bytes\n"));
    EXPECT_TRUE(same_bytes(card(), local_data.substr(0, 512)));
    for (const char *count : {"2=516", "2=99999999999"}) {
        r = pull({"--count", count});
        EXPECT_EQ(r.status, 1) << count;
        EXPECT_EQ(r.out, out("Error: answer from sd-server longer than 515 bytes\n")) << count;
        EXPECT_TRUE(same_bytes(local(), "")) << count;
    }
}

TEST_F(Faults, NoiseOutsideTheHeaderGrammar)
{
    ProcessResult r = push({"--noise", "zz "});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(card(), local_data));
    write_file(dir / "card/card.bin", card_data);
    r = pull({"--noise", "x\\n\\t-+#~\\x7F\\x80"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(local(), card_data));
}

// An answer without status letters at each point of each program: status 1,
// one message, no request after it, and the data before it kept.
struct GarbledCase {
    const char *program;
    long answer; // the request whose answer is garbled
};

TEST_F(Faults, GarbledAnswerFailsAndSendsNothingMore)
{
    const std::string garbled = garbled_answer();
    const GarbledCase cases[] = {{"pushcard", 1}, {"pushcard", 3}, {"pullcard", 1},
                                 {"pullcard", 3}, {"scancard", 1}, {"scancard", 3}};
    for (const GarbledCase &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " answer " + std::to_string(c.answer));
        write_file(dir / "card/card.bin", card_data);
        write_file(dir / "work/local.bin", local_data);
        auto emulator = serve({"--garble", std::to_string(c.answer)});
        std::string program = c.program;
        ProcessResult r = run_program(program);
        emulator->stop();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(requests().size(), static_cast<std::size_t>(c.answer));
        if (program == "pushcard") {
            EXPECT_EQ(r.out, garbled);
            // The card carried out the request whose answer was garbled (the
            // open truncates, the block is written); nothing after it came.
            EXPECT_TRUE(same_bytes(card(), local_data.substr(0, 512 * (c.answer - 1))));
        } else if (program == "pullcard") {
            EXPECT_EQ(r.out, garbled);
            EXPECT_TRUE(same_bytes(card(), card_data));
            EXPECT_TRUE(same_bytes(local(), c.answer == 1 ? local_data : card_data.substr(0, 512)));
        } else {
            // The begin answer is an empty line, the first entry a line of its own.
            std::string lines = out(c.answer == 1 ? "" : "\ncard.bin");
            EXPECT_EQ(r.out.substr(0, lines.size()), lines);
            EXPECT_EQ(r.out.substr(r.out.size() - garbled.size()), garbled);
        }
    }
}

// A late answer left on the line by an earlier run is not taken for the
// answer to the first request.
TEST_F(Faults, BytesLeftOnTheLineBeforeAProgramStartsAreDropped)
{
    ProcessResult r = pull({"--stale", "OK0\\r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(local(), card_data));
    write_file(dir / "work/local.bin", local_data);
    r = push({"--stale", "ER5\\rstale"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(card(), local_data));
    std::string listing;
    {
        auto emulator = serve();
        listing = tool("scancard", {"1", "115200", "/"}).out;
    }
    auto emulator = serve({"--stale", "OK6\\rstale!"});
    r = tool("scancard", {"1", "115200", "/"});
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

class InStep : public Faults {
protected:
    Outcome run(const std::string &program, const std::vector<std::string> &options)
    {
        write_file(dir / "card/card.bin", card_data);
        write_file(dir / "work/local.bin", local_data);
        auto emulator = serve(options);
        ProcessResult r = run_program(program);
        return Outcome{r, card(), local()};
    }
    // What the program does on a clean line.
    bool exact(const std::string &program, const Outcome &run)
    {
        if (program == "pushcard")
            return run.card == local_data;
        if (program == "pullcard")
            return run.local == card_data;
        return run.result.out == clean_listing();
    }
    std::string clean_listing()
    {
        if (listing_.empty())
            listing_ = run("scancard", {}).result.out;
        return listing_;
    }

private:
    std::string listing_;
};

const char *const kPrograms[] = {"pullcard", "pushcard", "scancard"};

TEST_F(InStep, ADeviceStillAnsweringAnEarlierRunIsWaitedOut)
{
    // The rest of an earlier block answer trickles out while the program
    // opens the line: a purge at open cannot drop what has not come yet.
    const std::string old_answer = "OK512\\r" + std::string(300, 's') + "OK0\\r";
    for (const char *program : kPrograms) {
        SCOPED_TRACE(program);
        Outcome r = run(program, {"--stale", old_answer, "--stale-pace", "5"});
        EXPECT_EQ(r.result.status, 0) << r.result.out;
        EXPECT_TRUE(exact(program, r));
        if (std::string(program) != "scancard") {
            EXPECT_EQ(r.result.out, "");
        }
    }
}

TEST_F(InStep, AnOldAnswerAfterTheFirstRequestIsNeverTakenForThisRunsOwn)
{
    // Either the copy is exact, or status 1 with a message (an old refusal
    // read as this run's is printed as one): never 0 with the wrong bytes.
    const char *const old_answers[] = {"OK\\r", "OK0\\r", "OK5\\rhello", "ER3\\rold"};
    for (const char *program : kPrograms) {
        for (const char *old_answer : old_answers) {
            SCOPED_TRACE(std::string(program) + " " + old_answer);
            Outcome r = run(program, {"--late", old_answer});
            if (r.result.status == 0) {
                EXPECT_TRUE(exact(program, r));
                continue;
            }
            EXPECT_EQ(r.result.status, 1);
            EXPECT_NE(r.result.out, "");
            EXPECT_EQ(r.result.err, "");
        }
    }
}

TEST_F(InStep, AHeaderThatNeverEndsIsGarbledWithinTheAnswerLimit)
{
    auto began = std::chrono::steady_clock::now();
    Outcome r = run("pullcard", {"--babble", "2"});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, garbled_answer());
    EXPECT_TRUE(same_bytes(r.local, ""));
    // The answer limit is 10 s; the bound leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_F(Faults, RefusedOpenTouchesNeitherFile)
{
    ProcessResult r = pull({"--fail", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: Unable to open nodefile /card.bin\n"
                                  "Error from sd-server:  injected failure\n"));
    EXPECT_TRUE(same_bytes(local(), local_data));
    r = push({"--fail", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(card(), card_data));
}

TEST_F(Faults, LocalFolderMissing)
{
    ProcessResult r = pull({}, "no/such/folder.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, out("Error: Unable to open localfile no/such/folder.bin\n"));
    EXPECT_TRUE(same_bytes(card(), card_data));
    EXPECT_FALSE(fs::exists(dir / "work/no"));
}

TEST_F(Faults, LocalFileUnreadable)
{
    // A folder in place of the file: it opens but cannot be read on Linux,
    // and does not open at all on Windows.
    fs::create_directories(dir / "work/folder");
    auto emulator = serve();
    ProcessResult r = tool("pushcard", {"1", "115200", "folder", "/card.bin"});
    EXPECT_EQ(r.status, 1);
    if (p.windows)
        EXPECT_EQ(r.err, out("Error: Unable to open localfile folder\n"));
    else
        EXPECT_EQ(r.err, "Error: Unable to read localfile folder\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
