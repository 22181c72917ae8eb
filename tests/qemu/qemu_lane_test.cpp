// SPDX-License-Identifier: MIT
// The real programs inside a Linux guest, on the kernel's own serial
// drivers: an FTDI adapter behind ftdi_sio (port 1, ttyUSB0) and two 16550s
// behind 8250 (port 18, ttyS1, and port 19, ttyS2, paced at 1200 baud on
// the host), each joined through a relay to cardemu on the host.  One guest serves the whole suite; the unplug case runs last,
// since the adapter is gone after it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "emulator_process.h"
#include "owed_wait.h"
#include "qemu_guest.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kLatency = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
// Waits (bounded) until the program started before it holds its port.
const std::string kUntilHeld =
    "timeout 20 sh -c 'until grep -q FLOCK /proc/locks; do sleep 0.05; done'";

// One serial line of the guest: a relay whose one end QEMU opens and whose
// other end cardemu serves, so cardemu can be started anew with other
// faults while QEMU keeps its line.
struct HostLine {
    std::unique_ptr<BackgroundProcess> relay;
    std::string guest_end;
    std::string emulator_end;
    std::unique_ptr<Emulator> emulator;
    std::string link;
};

struct Environment {
    TempDir scratch;
    HostLine usb;
    HostLine uart;
    HostLine slow; // paced at kSlowRate
    std::unique_ptr<Guest> guest;
    std::string error;
};

Environment *env = nullptr;

std::string card_path(const std::string &name) { return env->scratch / ("card/" + name); }

std::uintmax_t size_or_zero(const std::string &path)
{
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

constexpr int kSlowRate = 1200;

bool open_line(HostLine *line, const std::string &name, int baud = 115200)
{
    line->relay = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{PACE_RELAY_PATH, "--baud", std::to_string(baud)});
    line->guest_end = line->relay->read_line(5000);
    line->emulator_end = line->relay->read_line(5000);
    line->link = env->scratch / ("emulator-" + name);
    return !line->emulator_end.empty();
}

bool serve(HostLine *line, std::vector<std::string> options = {}, int baud = 115200)
{
    line->emulator.reset();
    options.insert(options.begin(),
                   {"--device", line->emulator_end, "--baud", std::to_string(baud)});
    line->emulator = std::make_unique<Emulator>(env->scratch / "card", line->link, options);
    return !line->emulator->slave().empty();
}

std::string make_initramfs(std::string *kernel)
{
    const std::string initramfs = env->scratch / "initramfs.cpio";
    ProcessResult r =
        run_process({QEMU_SCRIPTS "/make_initramfs.sh", initramfs, GUEST_PROGRAMS}, 120000);
    if (r.status != 0)
        return "make_initramfs.sh failed: " + r.out + r.err;
    *kernel = r.out.substr(0, r.out.find('\n'));
    return {};
}

class Qemu : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        env = new Environment;
        fs::create_directories(env->scratch / "card");
        std::string kernel;
        env->error = make_initramfs(&kernel);
        if (!env->error.empty())
            return;
        if (!open_line(&env->usb, "usb") || !open_line(&env->uart, "uart") ||
            !open_line(&env->slow, "slow", kSlowRate) || !serve(&env->usb) || !serve(&env->uart) ||
            !serve(&env->slow, {}, kSlowRate)) {
            env->error = "the host side of the lines did not start";
            return;
        }
        env->guest =
            std::make_unique<Guest>(kernel, env->scratch / "initramfs.cpio", env->usb.guest_end,
                                    env->uart.guest_end, env->slow.guest_end, env->scratch.path());
        if (!env->guest->ok())
            env->error = env->guest->error();
    }
    static void TearDownTestSuite()
    {
        delete env;
        env = nullptr;
    }
    void SetUp() override { ASSERT_EQ(env->error, "") << "the guest lane cannot run"; }

    static GuestResult run(const std::string &command) { return env->guest->run(command); }
};

struct PortCase {
    int port;
    const char *device;
    HostLine Environment::*line;
};

const PortCase kPorts[] = {{1, "ttyUSB0", &Environment::usb}, {18, "ttyS1", &Environment::uart}};

std::string listing_line(const std::string &name, std::size_t size)
{
    std::string digits = std::to_string(size);
    return name + std::string(32 - name.size(), ' ') + std::string(11 - digits.size(), ' ') +
           digits + "\n";
}

TEST_F(Qemu, CopiesAndListingsAreByteExactOnBothPorts)
{
    const std::pair<int, std::vector<int>> rates[] = {{1, {9600, 115200, 460800}},
                                                      {18, {9600, 57600, 115200}}};
    for (const auto &[port, port_rates] : rates) {
        for (int rate : port_rates) {
            SCOPED_TRACE("port " + std::to_string(port) + " at " + std::to_string(rate));
            const std::string p = std::to_string(port);
            const std::string r = std::to_string(rate);
            fs::remove(card_path("up.bin"));
            const std::string data = random_bytes(1500, static_cast<unsigned>(rate + port));
            write_file(card_path("down.bin"), data);

            GuestResult pull = run("pullcard " + p + " " + r + " /down.bin down.bin");
            EXPECT_EQ(pull.status, 0);
            EXPECT_EQ(pull.out, "");
            EXPECT_EQ(pull.err, "");
            EXPECT_TRUE(same_bytes(env->guest->read_file("down.bin"), data));

            GuestResult push = run("pushcard " + p + " " + r + " down.bin /up.bin");
            EXPECT_EQ(push.status, 0);
            EXPECT_EQ(push.out, "");
            EXPECT_TRUE(same_bytes(read_file(card_path("up.bin")), data));

            GuestResult scan = run("scancard " + p + " " + r + " /");
            EXPECT_EQ(scan.status, 0);
            EXPECT_EQ(scan.out, "\n" + listing_line("down.bin", 1500) +
                                    listing_line("up.bin", 1500) +
                                    "        2 file(s), 0 folder(s), 3000 bytes\n");
            run("rm -f down.bin");
        }
    }
    fs::remove(card_path("up.bin"));
    fs::remove(card_path("down.bin"));
}

// --verify on the 8250: a clean push reads back the same, and a bit the
// card stored wrong (flipped on its way in) fails the run; a pull read
// twice, clean and with a bit flipped in its second read.
TEST_F(Qemu, AVerifiedCopyOnThe16550IsExactOnlyWhenItReadsBackTheSame)
{
    const std::string data = random_bytes(1500, 41);
    write_file(card_path("v.bin"), data);
    GuestResult put = run("pullcard 18 115200 /v.bin v.bin");
    ASSERT_EQ(put.status, 0);
    struct VerifyRow {
        std::vector<std::string> faults;
        std::string command;
        std::string out;
    };
    const VerifyRow rows[] = {
        {{}, "pushcard --verify 18 115200 v.bin /up.bin", "status=0\n"},
        {{"--flip-in", "3=100"},
         "pushcard --verify 18 115200 v.bin /up.bin",
         "Error: the card file /up.bin is not a good copy: it differs from the local file at byte "
         "612\nstatus=1\n"},
        {{}, "pullcard --verify 18 115200 /v.bin again.bin", "status=0\n"},
        {{"--flip", "8=10"},
         "pullcard --verify 18 115200 /v.bin again.bin",
         "Error: two reads of the card file /v.bin differ in the block at byte 512\n"
         "the local file again.bin is left as it was\nstatus=1\n"},
    };
    for (const VerifyRow &row : rows) {
        SCOPED_TRACE(row.command);
        ASSERT_TRUE(serve(&env->uart, row.faults));
        GuestResult r = run(row.command + "; echo status=$?");
        EXPECT_EQ(r.out, row.out);
    }
    EXPECT_TRUE(same_bytes(env->guest->read_file("again.bin"), data));
    ASSERT_TRUE(serve(&env->uart));
    run("rm -f v.bin again.bin");
    fs::remove(card_path("v.bin"));
    fs::remove(card_path("up.bin"));
}

TEST_F(Qemu, ASecondProgramOnAHeldPortIsRefused)
{
    write_file(card_path("slow.bin"), random_bytes(800, 3));
    for (const PortCase &c : kPorts) {
        SCOPED_TRACE(c.device);
        HostLine *line = &(env->*c.line);
        ASSERT_TRUE(serve(line, {"--slow", "3"}));
        const std::string p = std::to_string(c.port);
        GuestResult r =
            run("pullcard " + p + " 115200 /slow.bin slow.bin & " + kUntilHeld + "; scancard " + p +
                " 115200 /; echo second=$?; echo first_pid=$!; wait $!; echo first=$?");
        const std::size_t at = r.out.find("first_pid=");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string pid = r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
        EXPECT_EQ(r.out, "unable to open comport\n/dev/" + std::string(c.device) +
                             ": Device or resource busy; another program holds the port "
                             "(pullcard, pid " +
                             pid +
                             "): close it and try again\nError: opening comport\nsecond=1\n"
                             "first_pid=" +
                             pid + "\nfirst=0\n");
        EXPECT_TRUE(
            same_bytes(env->guest->read_file("slow.bin"), read_file(card_path("slow.bin"))));
        ASSERT_TRUE(serve(line));
    }
    fs::remove(card_path("slow.bin"));
}

TEST_F(Qemu, RatesBeyondTheUartClockAreRefusedAndTheLineLeftAsFound)
{
    // A 16550 on QEMU's 1.8432 MHz clock makes 115200 at most.
    for (int rate : {128000, 230400, 256000, 345600, 460800}) {
        SCOPED_TRACE(rate);
        GuestResult r =
            run("stty -F /dev/ttyS1 -a 2>/dev/null >before; scancard 18 " + std::to_string(rate) +
                " /; status=$?; stty -F /dev/ttyS1 -a 2>/dev/null >after; "
                "cmp -s before after && echo as found; exit $status");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "unable to set comport cfg settings\nError: opening comport\nas found\n");
    }
}

TEST_F(Qemu, TheAdapterRunsAtLowLatencyOnlyWhileAProgramHoldsIt)
{
    GuestResult found = run("cat " + kLatency);
    ASSERT_EQ(found.status, 0);
    ASSERT_NE(found.out, "1\n") << "the adapter already runs at 1 ms; the case shows nothing";
    write_file(card_path("slow.bin"), random_bytes(800, 4));
    ASSERT_TRUE(serve(&env->usb, {"--slow", "3"}));
    const std::string settings = "stty -F /dev/ttyUSB0 -a 2>/dev/null";
    // The program asks for low latency just after it takes the port: wait
    // (bounded, well past the pull's own few seconds) for the timer to move.
    const std::string until_fast =
        "timeout 20 sh -c 'until [ \"$(cat " + kLatency + ")\" = 1 ]; do sleep 0.05; done'";
    GuestResult held =
        run(settings + " >before; pullcard 1 460800 /slow.bin slow.bin & " + kUntilHeld + "; " +
            until_fast + "; cat " + kLatency + "; wait $!; echo status=$?; cat " + kLatency + "; " +
            settings + " >after; cmp -s before after && echo as found");
    EXPECT_EQ(held.out, "1\nstatus=0\n" + found.out + "as found\n");
    ASSERT_TRUE(serve(&env->usb));
    GuestResult refused =
        run("pullcard 1 460800 /absent.bin absent.bin; echo status=$?; cat " + kLatency);
    EXPECT_EQ(refused.out, "\nERROR \nError: Unable to open nodefile /absent.bin\n"
                           "Error from sd-server:  no such file\nstatus=1\n" +
                               found.out);
    fs::remove(card_path("slow.bin"));
}

TEST_F(Qemu, ACtrlCLeavesTheAdaptersTimerAndTheLineAsFound)
{
    GuestResult found = run("cat " + kLatency);
    ASSERT_EQ(found.status, 0);
    const std::string data = random_bytes(20000, 6);
    write_file(card_path("slow.bin"), data);
    // Each answer byte a millisecond: finishing the block on its way takes
    // well under the second after which a stop says so.
    ASSERT_TRUE(serve(&env->usb, {"--slow", "1"}));
    const std::string settings = "stty -F /dev/ttyUSB0 -a 2>/dev/null";
    const std::string until_fast =
        "timeout 20 sh -c 'until [ \"$(cat " + kLatency + ")\" = 1 ]; do sleep 0.05; done'";
    // A script's background job ignores SIGINT, so the pull runs in the
    // foreground and a background job sends the signal, as Ctrl-C would.
    GuestResult r =
        run("echo earlier >slow.bin; " + settings + " >before; (" + until_fast +
            "; sleep 1; "
            "kill -INT $(pidof pullcard)) & pullcard 1 460800 /slow.bin slow.bin "
            ">slow.out; echo status=$?; wait; cat slow.out " +
            kLatency + "; " + settings + " >after; cmp -s before after && echo as found");
    EXPECT_EQ(r.out, "status=130\nError: interrupted\nthe local file slow.bin is left as it was\n" +
                         found.out + "as found\n");
    EXPECT_EQ(env->guest->read_file("slow.bin"), "earlier\n");
    EXPECT_EQ(run("ls -a | grep -c slow.bin.cardline").out, "0\n") << run("ls -a").out;
    ASSERT_TRUE(serve(&env->usb));
    fs::remove(card_path("slow.bin"));
}

TEST_F(Qemu, DtrAndRtsAreOffWhileAProgramHoldsThePort)
{
    // Boards wire both to their reset and boot pins.  The kernel raises
    // them whenever the port opens; the program drives both off at once.
    // The probe opens the adapter before the program and looks while the
    // pull runs; the 16550's lines are in the driver's table.
    write_file(card_path("slow.bin"), random_bytes(800, 8));
    struct LineCase {
        HostLine Environment::*line;
        std::string command;
        std::string off; // how the look shows both off: its output, up to the pull's status
    };
    const LineCase cases[] = {
        {&Environment::usb,
         "line_probe lines /dev/ttyUSB0 1500 & probe=$!; sleep 0.3; pullcard 1 115200 /slow.bin "
         "slow.bin & wait $probe",
         "DTR=0 RTS=0\n"},
        // The driver's table lists the lines that are on after the counts:
        // "... rx:153 RTS|DTR" with both on.
        {&Environment::uart,
         "pullcard 18 115200 /slow.bin slow.bin & " + kUntilHeld +
             "; sleep 0.5; grep '^1:' /proc/tty/driver/serial | sed 's/.* rx:[0-9]*//'",
         "\n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(serve(&(env->*c.line), {"--slow", "3"}));
        GuestResult r = run(c.command + "; wait $!; echo first=$?");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.off + "first=0\n");
        ASSERT_TRUE(serve(&(env->*c.line)));
    }
    // The probe sees the lines a plain open leaves.
    EXPECT_EQ(run("line_probe lines /dev/ttyUSB0 0").out, "DTR=1 RTS=1\n");
    run("rm -f slow.bin");
    fs::remove(card_path("slow.bin"));
}

// The quiet wait follows the line's known timer: 11 ms on the adapter at low
// latency, 10 ms on the 16550.  An old answer still trickling out, a byte
// every 2 ms, is waited out on both, and the pull is exact.
TEST_F(Qemu, AnOldAnswerTricklingOutAtTheStartIsWaitedOutOnEachKnownLine)
{
    const std::string data = random_bytes(1500, 10);
    write_file(card_path("down.bin"), data);
    const std::string old_answer = "OK512\\r" + std::string(200, 's') + "OK0\\r";
    for (const PortCase &c : kPorts) {
        SCOPED_TRACE(c.device);
        HostLine *line = &(env->*c.line);
        ASSERT_TRUE(serve(line, {"--stale", old_answer, "--stale-pace", "2"}));
        GuestResult r = run("pullcard " + std::to_string(c.port) + " 115200 /down.bin down.bin");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(same_bytes(env->guest->read_file("down.bin"), data));
        ASSERT_TRUE(serve(line));
    }
    run("rm -f down.bin");
    fs::remove(card_path("down.bin"));
}

TEST_F(Qemu, APortHeldInExclusiveModeIsRefusedEvenForRoot)
{
    for (const PortCase &c : kPorts) {
        SCOPED_TRACE(c.device);
        const std::string device = std::string("/dev/") + c.device;
        GuestResult r = run("line_probe hold " + device +
                            " 5000 >held & timeout 20 sh -c 'until "
                            "grep -q held held; do sleep 0.05; done'; id -u; scancard " +
                            std::to_string(c.port) +
                            " 115200 /; echo status=$?; echo holder=$!; kill $!; wait");
        const std::size_t at = r.out.find("holder=");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string pid = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
        EXPECT_EQ(r.out, "0\nunable to open comport\n" + device +
                             ": Device or resource busy; another program holds the port "
                             "(line_probe, pid " +
                             pid + "): close it and try again\nError: opening comport\nstatus=1\n" +
                             "holder=" + pid + "\n");
    }
}

// Seconds between two /proc/uptime readings the guest wrote to files.
double uptime_between(const std::string &from, const std::string &to)
{
    return std::stod(env->guest->read_file(to)) - std::stod(env->guest->read_file(from));
}

TEST_F(Qemu, ACtrlCMidPushAtALowRateFinishesTheBlockOnItsWayASecondStopsAtOnce)
{
    // A block is 512 * 10 / 1200 = 4.3 s on the line.  The stops come 6 s
    // in, with the second block on its way; one stop, or two 0.3 s apart.
    const double block_s = 512.0 * 10 / kSlowRate;
    const std::string data = random_bytes(3 * 512, 9);
    write_file(card_path("src.bin"), data);
    ASSERT_EQ(run("pullcard 18 115200 /src.bin src.bin").status, 0);
    struct StopCase {
        const char *name;
        const char *stops;
        double within_s;   // from the last stop to the end
        const char *said;  // before "Error: interrupted"
        const char *holds; // after "it holds ", or null where it cannot be known
    };
    const std::string notice = "Stopping: finishing the request on its way to sd-server on ttyS2;\n"
                               "press Ctrl-C again to stop at once\n";
    const StopCase cases[] = {
        {"one stop", "kill -INT $(pidof pushcard)", block_s + 1, notice.c_str(),
         "512 bytes, or 1024 with the block whose answer failed\n"},
        {"two stops", "kill -INT $(pidof pushcard); sleep 0.3; kill -INT $(pidof pushcard)", 1.0,
         "", nullptr},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(card_path("pushed.bin"));
        ASSERT_TRUE(serve(&env->slow, {}, kSlowRate));
        const std::string settings = "stty -F /dev/ttyS2 -a 2>/dev/null";
        GuestResult r = run(settings + " >before; (sleep 6; " + c.stops +
                            "; cat /proc/uptime >stopped.at) & pushcard 19 1200 src.bin "
                            "/pushed.bin >push.out; echo status=$?; cat /proc/uptime >ended.at; "
                            "wait; cat push.out; " +
                            settings + " >after; cmp -s before after && echo as found");
        const std::string said = std::string("status=130\n") + c.said +
                                 "Error: interrupted\nthe card file /pushed.bin is left "
                                 "incomplete: it holds ";
        EXPECT_EQ(r.out.substr(0, said.size()), said);
        if (c.holds != nullptr) {
            EXPECT_EQ(r.out, said + c.holds + "as found\n");
        } else {
            EXPECT_EQ(r.out.substr(r.out.size() - 9), "as found\n");
        }
        double took = uptime_between("stopped.at", "ended.at");
        EXPECT_LT(took, c.within_s) << took;
        if (std::string(c.name) == "one stop") {
            // The block on its way was finished and its answer read: whole
            // blocks on the card, and that block among them.
            EXPECT_GT(took, 1.0) << took;
            EXPECT_TRUE(same_bytes(read_file(card_path("pushed.bin")), data.substr(0, 1024)));
        }
        std::string card = read_file(card_path("pushed.bin"));
        EXPECT_EQ(card.size() % 512, 0u);
    }
    run("rm -f src.bin before after push.out stopped.at ended.at");
    fs::remove(card_path("src.bin"));
    fs::remove(card_path("pushed.bin"));
}

// A run killed while the card is busy over its request (SIGKILL: no
// clean-up at all) leaves its port's record owed; the run started right
// after it waits for that answer, on the kernel's own driver, and is exact.
// The quiet wait alone would have gone by while the card was busy, and the
// old answer would have been taken for the first request's.
TEST_F(Qemu, ARunRightAfterAKilledOneWaitsForItsAnswerAndIsExact)
{
    const std::string data = random_bytes(2 * 512, 31);
    write_file(card_path("owed.bin"), data);
    // The first get-data answer takes 3 s, as a card busy reading.  The
    // second run starts once the kernel has closed the killed run's
    // descriptors (it may linger as a zombie): then the port is free.
    ASSERT_TRUE(serve(&env->slow, {"--delay", "2=3000"}, kSlowRate));
    GuestResult r =
        run("rm -rf /tmp/cardline-0 first.bin second.bin; "
            "(pullcard 19 1200 /owed.bin first.bin >/dev/null 2>&1 &); sleep 1; "
            "pid=$(pidof pullcard); kill -9 $pid; "
            "timeout 10 sh -c \"while [ -n \\\"\\$(ls /proc/$pid/fd 2>/dev/null)\\\" ]; "
            "do sleep 0.01; done\"; "
            "pullcard 19 1200 /owed.bin second.bin; echo status=$?");
    EXPECT_EQ(r.out, "status=0\n");
    EXPECT_TRUE(owed_wait_told(r.err, "ttyS2")) << r.err;
    EXPECT_TRUE(same_bytes(env->guest->read_file("second.bin"), data));
    run("rm -f first.bin second.bin");
    fs::remove(card_path("owed.bin"));
}

// A break on the 16550's line, sent by QEMU in the middle of a transfer: the
// 8250 driver counts it and hands the program a NUL among the data.  The
// adapter is left out: QEMU's FTDI model sends a break as a status-only
// packet, which ftdi_sio ignores, so nothing of it reaches a program there.
struct BreakCase {
    const char *name;
    std::string program; // run in the guest with its output into run.out
    std::string grows;   // the guest file whose growth shows it is going; "" for the card's
    std::string after;   // what follows the message (the start of it for the push)
};

TEST_F(Qemu, ABreakInTheMiddleOfATransferFailsItOnThe16550)
{
    const std::string data = random_bytes(40000, 7);
    write_file(card_path("big.bin"), data);
    fs::create_directories(card_path("many"));
    for (int i = 0; i < 600; i++)
        write_file(card_path("many/entry" + std::to_string(i) + ".txt"), "x");
    ASSERT_TRUE(serve(&env->uart));
    ASSERT_EQ(run("pullcard 18 115200 /big.bin whole.bin").status, 0);
    // The pull comes last: its request in flight at the break is the one
    // whose answer the clean run below waits out.
    const BreakCase cases[] = {
        {"list", "scancard 18 115200 /many", "run.out", ""},
        {"push", "pushcard 18 115200 whole.bin /pushed.bin", "",
         "the card file /pushed.bin is left incomplete: it holds "},
        // A pull writes beside its target until the copy is whole.
        {"pull", "pullcard 18 115200 /big.bin big.bin", ".big.bin.cardline-*",
         "no local file big.bin is made\n"},
    };
    Clock::time_point last_break;
    const std::string fault =
        "Error: line fault (break) on ttyS1; check the cable, or try a lower baud rate\n";
    for (const BreakCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(serve(&env->uart));
        fs::remove(card_path("pushed.bin"));
        // Each case on its own: no record of the case before (the guest's
        // records are in /tmp/cardline-0).
        run("rm -rf run.status run.out big.bin /tmp/cardline-0");
        ASSERT_EQ(run("(" + c.program + " >run.out 2>&1; echo $? >run.status) &").status, 0);
        if (c.grows.empty()) {
            auto deadline = Clock::now() + std::chrono::seconds(30);
            while (size_or_zero(card_path("pushed.bin")) < 4096 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
            GuestResult going = run("timeout 30 sh -c 'until [ \"$(stat -c %s " + c.grows +
                                    " 2>/dev/null)\" -ge 4096 ] 2>/dev/null; do sleep 0.05; done'");
            ASSERT_EQ(going.status, 0) << "the transfer did not get going";
        }
        ASSERT_TRUE(env->guest->monitor("chardev-send-break uart"));
        last_break = Clock::now();
        // Now and then QEMU loses the console's answer to the command that
        // follows a break on another line (the guest has run it: the next
        // command finds its result); that command is then asked again.
        GuestResult ended;
        for (int attempt = 0; attempt < 2 && !ended.answered; attempt++)
            ended = env->guest->run(
                "timeout 30 sh -c 'until [ -s run.status ]; do sleep 0.05; done'; cat run.status",
                40000);
        EXPECT_EQ(ended.out, "1\n");
        std::string said = env->guest->read_file("run.out");
        const std::size_t at = said.find(fault);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string rest = said.substr(at + fault.size());
        if (std::string(c.name) == "push") {
            EXPECT_EQ(rest.substr(0, c.after.size()), c.after) << said;
        } else {
            EXPECT_EQ(rest, c.after) << said;
        }
        if (std::string(c.name) == "pull") {
            EXPECT_EQ(run("ls -a | grep -c big.bin").out, "0\n") << "no file, and none beside";
        }
    }
    // No false alarm: a clean pull on the same port is exact.  A line fault
    // leaves the answer in doubt, so it first waits out the answer limit for
    // one the device may still owe.  That wait is told of when it lasts
    // beyond a second, which it does unless this slow guest took most of
    // the limit to get here.
    ASSERT_TRUE(serve(&env->uart));
    const bool owed_for_long = Clock::now() - last_break < std::chrono::seconds(7);
    GuestResult clean = run("pullcard 18 115200 /big.bin big.bin");
    EXPECT_EQ(clean.status, 0);
    if (owed_for_long) {
        EXPECT_TRUE(owed_wait_told(clean.err, "ttyS1")) << clean.err;
    }
    EXPECT_TRUE(same_bytes(env->guest->read_file("big.bin"), data));
    run("rm -f big.bin whole.bin run.out run.status");
    fs::remove_all(card_path("many"));
    fs::remove(card_path("big.bin"));
    fs::remove(card_path("pushed.bin"));
}

// Last: the adapter is gone afterwards.
TEST_F(Qemu, UnpluggingTheAdapterEndsAPullAndLeavesTheLocalFileAsItWas)
{
    const std::string data = random_bytes(60000, 5);
    write_file(card_path("big.bin"), data);
    ASSERT_TRUE(serve(&env->usb));
    GuestResult started =
        run("echo earlier >big.bin; rm -f big.status; "
            "(pullcard 1 115200 /big.bin big.bin; echo $? >big.status) >big.out 2>&1 &");
    ASSERT_EQ(started.status, 0);
    // The copy grows beside its target until it is whole.
    GuestResult going = run("timeout 30 sh -c 'until [ \"$(stat -c %s .big.bin.cardline-* "
                            "2>/dev/null)\" -ge 4096 ] 2>/dev/null; do sleep 0.05; done'");
    ASSERT_EQ(going.status, 0) << "the pull did not get going";
    ASSERT_TRUE(env->guest->monitor("device_del usbser0"));
    auto unplugged = Clock::now();
    GuestResult ended = run("timeout 30 sh -c 'until [ -s big.status ]; do sleep 0.05; done'; "
                            "cat big.status big.out");
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - unplugged);
    EXPECT_EQ(ended.out, "1\nError: lost the line to sd-server on ttyUSB0\n"
                         "the local file big.bin is left as it was\n");
    EXPECT_LT(seconds.count(), 10);
    EXPECT_EQ(env->guest->read_file("big.bin"), "earlier\n");
    EXPECT_EQ(run("ls -a | grep -c big.bin.cardline").out, "0\n") << "no new file left beside it";
}

} // namespace
