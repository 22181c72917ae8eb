// SPDX-License-Identifier: MIT
// The programs on a line paced at the slowest rates, where a 512-byte block
// takes 17 s (300 baud) or 47 s (110 baud) on the wire: longer than the 10 s
// the programs wait for a silent device, which must only count once the
// request has left the line.
#include <chrono>
#include <csignal>
#include <thread>

#include "e2e_fixture.h"
#include "owed_wait.h"

namespace {

// A pacing relay between the programs' port and cardemu on the relay's
// other end, both at the same rate.  Port 5 is this suite's own, so that it
// runs beside the other suites that share the device folder on port 1.
class SlowLine : public EndToEnd {
protected:
    std::vector<int> own_ports() const override { return {5}; }

    void serve_paced(int baud, std::vector<std::string> options = {})
    {
        const std::string rate = std::to_string(baud);
        relay = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{PACE_RELAY_PATH, "--baud", rate, "--link-a", p.port_link(5)});
        std::string program_end = relay->read_line(5000);
        std::string emulator_end = relay->read_line(5000);
        ASSERT_FALSE(emulator_end.empty()) << relay->err();
        emulator = std::make_unique<Emulator>(dir / "card", dir / "emulator-line", [&] {
            std::vector<std::string> argv = {"--device", emulator_end, "--baud", rate};
            argv.insert(argv.end(), options.begin(), options.end());
            return argv;
        }());
        ASSERT_FALSE(emulator->slave().empty()) << emulator->err();
    }
    void TearDown() override
    {
        emulator.reset();
        relay.reset();
    }

    std::unique_ptr<BackgroundProcess> relay;
    std::unique_ptr<Emulator> emulator;
};

struct SlowCase {
    int baud;
    std::size_t bytes;
};

class SlowRates : public SlowLine, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowRates, PushAndPullAreByteExact)
{
    const SlowCase c = GetParam();
    const std::string rate = std::to_string(c.baud);
    const std::string data = random_bytes(c.bytes, 7);
    write_file(dir / "work/photo.bin", data);
    serve_paced(c.baud);
    ProcessResult r = tool("pushcard", {"5", rate, "photo.bin", "/photo.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "card/photo.bin"), data));
    r = tool("pullcard", {"5", rate, "/photo.bin", "back.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "work/back.bin"), data));
}

// A pull killed while a block's answer is on the wire: at these rates the
// rest of it takes longer than the answer limit.  The next run waits it
// out, says so, and lists the card exactly.
TEST_P(SlowRates, TheRunAfterOneKilledMidAnswerWaitsItOut)
{
    const SlowCase c = GetParam();
    const std::string rate = std::to_string(c.baud);
    write_file(dir / "card/photo.bin", random_bytes(c.bytes, 8));
    serve_paced(c.baud, {"--log", dir / "log"});
    {
        BackgroundProcess first(p.command("pullcard", {"5", rate, "/photo.bin", "a.bin"}),
                                dir / "work");
        ASSERT_TRUE(requests_logged(2));
        // Two seconds into the block's answer, which takes 17 or 18 s.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.wait_exit(10000));
    }
    ProcessResult r = tool("scancard", {"5", rate, "/"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(owed_wait_told(r.err, p.port_name(5), p.console("\n"))) << r.err;
    EXPECT_NE(r.out.find("photo.bin"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Paced, SlowRates,
                         ::testing::Values(SlowCase{300, 512}, SlowCase{110, 200}),
                         [](const auto &info) { return "baud" + std::to_string(info.param.baud); });

} // namespace
