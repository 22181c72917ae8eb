// SPDX-License-Identifier: MIT
// --verify: a copy that the protocol's own checks pass is read back (a push)
// or read twice (a pull), and the run is exact only when the reads agree.
// The emulator flips one bit of a byte, as a noisy line does with good
// framing, or drops bytes and says so in its count.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace {

// 1500 bytes: three blocks.  A push's requests are the open, three blocks,
// then the read back: its open (5), three blocks (6 to 8) and the end (9).
// A pull's first read is the open and requests 2 to 5, its second 6 to 10.
const std::string kData = random_bytes(1500, 31);

enum class Source { File, Pipe };

struct VerifyCase {
    const char *name;
    std::vector<std::string> faults;
    Source source;
    int status;
    std::string out; // with "/v.bin" the card file
};

const std::string kNotGood = "Error: the card file /v.bin is not a good copy: it ";

// clang-format off
const VerifyCase kPushes[] = {
    {"clean", {}, Source::File, 0, ""},
    {"stored_wrong_in_the_first_block", {"--flip-in", "2=0"}, Source::File, 1,
     kNotGood + "differs from the local file at byte 0\n"},
    {"stored_wrong_in_a_middle_block", {"--flip-in", "3=100"}, Source::File, 1,
     kNotGood + "differs from the local file at byte 612\n"},
    {"stored_wrong_in_the_last_block", {"--flip-in", "4=475"}, Source::File, 1,
     kNotGood + "differs from the local file at byte 1499\n"},
    {"last_block_read_short", {"--count", "8=100"}, Source::File, 1,
     kNotGood + "holds 1124 bytes, the local file 1500\n"},
    {"middle_block_read_short", {"--count", "7=100"}, Source::File, 1,
     kNotGood + "differs from the local file at byte 612\n"},
    {"read_back_refused", {"--fail", "5"}, Source::File, 1,
     "\nERROR \nError: Unable to open nodefile /v.bin\nError from sd-server:  injected failure\n"
     "the card file /v.bin is pushed whole but could not be verified\n"},
    {"pipe_clean", {}, Source::Pipe, 0, ""},
    {"pipe_stored_wrong", {"--flip-in", "3=100"}, Source::Pipe, 1,
     kNotGood + "differs from what was sent in the block at byte 512\n"},
    {"pipe_last_block_read_short", {"--count", "8=100"}, Source::Pipe, 1,
     kNotGood + "holds 1124 bytes, the local file 1500\n"},
};
// clang-format on

class VerifiedPush : public EndToEnd, public ::testing::WithParamInterface<VerifyCase> {};

// A file of /proc says it holds 0 bytes and holds more: its length is what
// was read, so a good card copy of it verifies.
TEST_F(EndToEnd, AVerifiedPushOfAFileWhoseSizeSaysNothingIsExact)
{
    if (p.windows)
        GTEST_SKIP() << "/proc is Linux's";
    const std::string version = read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    auto emulator = serve();
    ProcessResult r = tool("pushcard", {"--verify", "1", "115200", "/proc/version", "/pv.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "card/pv.bin"), version));
}

TEST_P(VerifiedPush, IsExactOnlyWhenTheCardFileReadsBackTheSame)
{
    const VerifyCase &c = GetParam();
    if (c.source == Source::Pipe && p.windows)
        GTEST_SKIP() << "standard input as a path is Linux's /dev/stdin";
    write_file(dir / "work/data.bin", kData);
    auto emulator = serve(c.faults);
    ProcessResult r;
    if (c.source == Source::File) {
        r = tool("pushcard", {"--verify", "1", "115200", "data.bin", "/v.bin"});
    } else {
        std::vector<std::string> piped = {"sh", "-c", "cat data.bin | \"$@\"", "sh"};
        for (const std::string &arg :
             p.command("pushcard", {"--verify", "1", "115200", "/dev/stdin", "/v.bin"}))
            piped.push_back(arg);
        r = run_process(piped, kToolLimitMs, dir / "work");
    }
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out, out(c.out));
    EXPECT_EQ(r.err, "");
    // The card file stays as pushed either way.
    if (c.faults.empty() || c.faults[0] != "--flip-in") {
        EXPECT_TRUE(same_bytes(read_file(dir / "card/v.bin"), kData));
    }
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifiedPush, ::testing::ValuesIn(kPushes),
                         [](const auto &info) { return std::string(info.param.name); });

const std::string kTwoReads = "Error: two reads of the card file /v.bin differ ";
const std::string kKept = "the local file copy.bin is left as it was\n";

// clang-format off
const VerifyCase kPulls[] = {
    {"clean", {}, Source::File, 0, ""},
    {"flipped_in_the_first_read", {"--flip", "3=10"}, Source::File, 1,
     kTwoReads + "in the block at byte 512\n" + kKept},
    {"flipped_in_the_second_read", {"--flip", "8=10"}, Source::File, 1,
     kTwoReads + "in the block at byte 512\n" + kKept},
    {"second_read_short", {"--count", "9=100"}, Source::File, 1,
     kTwoReads + "in length: 1500 and 1124 bytes\n" + kKept},
    // The same byte wrong in both reads: what --verify cannot see.
    {"flipped_alike_in_both", {"--flip", "3=10", "--flip", "8=10"}, Source::File, 0, ""},
};
// clang-format on

class VerifiedPull : public EndToEnd, public ::testing::WithParamInterface<VerifyCase> {};

// A target that can only be written as it stands (a file in a folder that
// takes no new file, a FIFO, standard output) would hold the first read
// before the second agrees with it: --verify is refused for it before
// anything is sent, and it is left as it was, even with a bit flipped on
// the line.
TEST_F(EndToEnd, AVerifiedPullIsRefusedForATargetWrittenAsItStands)
{
    if (p.windows)
        GTEST_SKIP() << "FIFOs, /dev/stdout and users are Linux's here; the Windows cases are "
                        "the double's";
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    write_file(dir / "card/v.bin", kData);
    // A file of the user's own in a folder of root's: no new file beside it.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(dir / "work/rof");
    fs::permissions(dir / "work", fs::perms::all);
    fs::permissions(dir / "work/rof",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    write_file(dir / "work/rof/keep.txt", "the earlier copy");
    ASSERT_EQ(::chown((dir / "work/rof/keep.txt").c_str(), 65534, 65534), 0);
    const fs::path records = dir / "user-records";
    fs::create_directories(records);
    ASSERT_EQ(::chown(records.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkfifo((dir / "work/fifo").c_str(), 0666), 0);
    const std::string why = ": it is written as it stands (no regular file, or a folder that "
                            "takes no new file); it is left as it was\n";
    for (const std::string target : {"rof/keep.txt", "fifo", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        auto emulator = serve({"--flip", "3=5"});
        fs::permissions(emulator->slave(), fs::perms::all & ~fs::perms::owner_exec &
                                               ~fs::perms::group_exec & ~fs::perms::others_exec);
        std::vector<std::string> argv = {
            "setpriv",        "--reuid=65534", "--regid=65534",
            "--clear-groups", "env",           "CARDLINE_TEST_RECORDS=" + records.string()};
        for (const std::string &arg :
             p.command("pullcard", {"--verify", emulator->slave(), "115200", "/v.bin", target}))
            argv.push_back(arg);
        ProcessResult r = run_process(argv, kToolLimitMs, dir / "work");
        emulator->stop();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: --verify cannot keep an unverified read out of localfile " +
                             target + why);
        EXPECT_EQ(requests().size(), 0u);
        fs::remove(dir / "log");
    }
    EXPECT_EQ(read_file(dir / "work/rof/keep.txt"), "the earlier copy");
    EXPECT_EQ(names_in(dir / "work/rof"), std::vector<std::string>{"keep.txt"});
}

TEST_P(VerifiedPull, IsExactOnlyWhenTwoReadsAgree)
{
    const VerifyCase &c = GetParam();
    write_file(dir / "card/v.bin", kData);
    write_file(dir / "work/copy.bin", "the earlier copy");
    auto emulator = serve(c.faults);
    ProcessResult r = tool("pullcard", {"--verify", "1", "115200", "/v.bin", "copy.bin"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out, out(c.out));
    EXPECT_EQ(r.err, "");
    std::string expected = kData;
    if (c.name == std::string("flipped_alike_in_both"))
        expected[522] ^= 1;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/copy.bin"),
                           c.status == 0 ? expected : std::string("the earlier copy")));
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifiedPull, ::testing::ValuesIn(kPulls),
                         [](const auto &info) { return std::string(info.param.name); });

// A stop during the read back is an interruption like any other: the line
// left idle, the card file as pushed, and said to be so.
TEST_F(EndToEnd, AStopDuringTheReadBackInterruptsAndLeavesTheCardFile)
{
    write_file(dir / "work/data.bin", kData);
    auto emulator = serve({"--delay", "6=600"});
    BackgroundProcess push(p.command("pushcard", {"--verify", "1", "115200", "data.bin", "/v.bin"}),
                           dir / "work");
    (void)requests_logged(6);
    ASSERT_EQ(requests().size(), 6u);
    // Wine turns SIGINT into the console's Ctrl-C, which ends with status 1.
    push.signal(p.windows ? SIGINT : SIGTERM);
    ASSERT_TRUE(push.wait_exit(20000));
    EXPECT_EQ(push.status(), p.windows ? 1 : 128 + SIGTERM);
    // The answer on its way is finished first (told of when that takes a
    // second, on a loaded machine).
    const std::string told = push.out();
    const std::string stopped =
        out("Error: interrupted\nthe card file /v.bin is pushed whole but could not be verified\n");
    const std::string finishing =
        out("Stopping: finishing the request on its way to sd-server on " + p.port_name(1) + ";\n");
    EXPECT_TRUE(told == stopped ||
                (told.compare(0, finishing.size(), finishing) == 0 &&
                 told.size() > stopped.size() &&
                 told.compare(told.size() - stopped.size(), stopped.size(), stopped) == 0))
        << told;
    EXPECT_TRUE(same_bytes(read_file(dir / "card/v.bin"), kData));
    EXPECT_EQ(requests().size(), 6u); // nothing after the stop
}

// Without --verify a flipped bit passes every check of the protocol: the
// documented limit --verify is for.
TEST_F(EndToEnd, WithoutVerifyAFlippedBitEndsWithStatusZero)
{
    write_file(dir / "card/v.bin", kData);
    auto emulator = serve({"--flip", "3=10"});
    ProcessResult r = tool("pullcard", {"1", "115200", "/v.bin", "copy.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string flipped = kData;
    flipped[522] ^= 1;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/copy.bin"), flipped));
}

} // namespace
