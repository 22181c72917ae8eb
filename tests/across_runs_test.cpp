// SPDX-License-Identifier: MIT
// Status 0 means exact across runs: however a pull ends, the pull right
// after it on the same port is exact (or fails with a message), whether the
// device then sends the answer it still owed the first run, is slower on
// the later requests, or sends nothing more.
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <unistd.h>

#include "e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

enum class Ending { Clean, NoAnswer, FirstStop, SecondStop, Killed, Garbled, LostLine };
enum class Next { OwedAnswer, SlowerLater, Nothing };

struct AcrossCase {
    const char *name;
    Ending ending;
    Next next;
};

// The card file takes five requests: the open, three blocks and the end.
// The first run's second request is the one its ending is about; the
// second run's requests are 3 on, or 6 on after a first run that ended
// clean.
// Laid out as a table.
// clang-format off
const AcrossCase kAcross[] = {
    {"clean_then_nothing",          Ending::Clean,      Next::Nothing},
    {"clean_then_slower",           Ending::Clean,      Next::SlowerLater},
    {"no_answer_then_owed",         Ending::NoAnswer,   Next::OwedAnswer},
    {"no_answer_then_slower",       Ending::NoAnswer,   Next::SlowerLater},
    {"no_answer_then_nothing",      Ending::NoAnswer,   Next::Nothing},
    {"first_stop_then_nothing",     Ending::FirstStop,  Next::Nothing},
    {"first_stop_then_slower",      Ending::FirstStop,  Next::SlowerLater},
    {"second_stop_then_owed",       Ending::SecondStop, Next::OwedAnswer},
    {"second_stop_then_slower",     Ending::SecondStop, Next::SlowerLater},
    {"second_stop_then_nothing",    Ending::SecondStop, Next::Nothing},
    {"killed_then_owed",            Ending::Killed,     Next::OwedAnswer},
    {"killed_then_slower",          Ending::Killed,     Next::SlowerLater},
    {"killed_then_nothing",         Ending::Killed,     Next::Nothing},
    {"garbled_then_owed",           Ending::Garbled,    Next::OwedAnswer},
    {"garbled_then_slower",         Ending::Garbled,    Next::SlowerLater},
    {"lost_line_then_nothing",      Ending::LostLine,   Next::Nothing},
};
// clang-format on

class AcrossRuns : public EndToEnd, public ::testing::WithParamInterface<AcrossCase> {
protected:
    // The one line of a wait for an earlier run's answer on port 1.
    bool told_of_owed_wait(const std::string &said) const
    {
        return owed_wait_told(said, p.port_name(1), p.eol) ||
               silent_wait_told(said, p.port_name(1), p.eol);
    }

    // The emulator's faults for the case: what the first run's second
    // request meets, and how the device treats the second run's requests.
    std::vector<std::string> faults(const AcrossCase &c) const
    {
        std::vector<std::string> options;
        const bool owed = c.next == Next::OwedAnswer || c.next == Next::SlowerLater;
        switch (c.ending) {
        case Ending::Clean: break;
        case Ending::NoAnswer:
            // Past the 10 s limit, by more than a loaded machine may be late
            // to see it pass, or never.
            options = owed ? std::vector<std::string>{"--delay", "2=12000"}
                           : std::vector<std::string>{"--skip", "2"};
            break;
        case Ending::FirstStop: options = {"--delay", "2=1500"}; break;
        case Ending::SecondStop:
            options = owed ? std::vector<std::string>{"--delay", "2=3000"}
                           : std::vector<std::string>{"--skip", "2"};
            break;
        case Ending::Killed:
            options = owed ? std::vector<std::string>{"--delay", "2=1500"}
                           : std::vector<std::string>{"--skip", "2"};
            break;
        case Ending::Garbled: options = {"--garble", "2"}; break;
        case Ending::LostLine: options = {"--hangup", "2"}; break;
        }
        if (c.next == Next::SlowerLater) {
            bool whole_first_run = c.ending == Ending::Clean || c.ending == Ending::FirstStop;
            int later = whole_first_run ? 7 : 4; // the second run's first get-data
            options.insert(options.end(), {"--delay", std::to_string(later) + "=100", "--delay",
                                           std::to_string(later + 1) + "=500"});
        }
        return options;
    }

    std::vector<std::string> pull_into(const std::string &local) const
    {
        return p.command("pullcard", {"1", "115200", "/data.bin", local});
    }

    // The first run, ended as the case says; its exit status.
    int first_run(const AcrossCase &c)
    {
        if (c.ending != Ending::FirstStop && c.ending != Ending::SecondStop &&
            c.ending != Ending::Killed)
            return tool("pullcard", {"1", "115200", "/data.bin", "first.bin"}).status;
        BackgroundProcess run(pull_into("first.bin"), dir / "work");
        EXPECT_TRUE(requests_logged(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Wine turns SIGINT into the console's Ctrl-C.
        const int stop = p.windows ? SIGINT : SIGTERM;
        if (c.ending == Ending::Killed) {
            run.signal(SIGKILL);
        } else {
            run.signal(stop);
            if (c.ending == Ending::SecondStop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                run.signal(stop);
            }
        }
        EXPECT_TRUE(run.wait_exit(20000));
        return run.status();
    }
};

TEST_P(AcrossRuns, TheNextRunIsExactOrSaysWhy)
{
    const AcrossCase &c = GetParam();
    const std::string data = random_bytes(1500, 21);
    write_file(dir / "card/data.bin", data);
    std::unique_ptr<Emulator> emulator = serve(faults(c));
    int first = first_run(c);
    // A first stop that finished its request is still an interruption.
    EXPECT_EQ(first == 0, c.ending == Ending::Clean);
    if (c.ending == Ending::LostLine) {
        // The device comes back on the same port, owing nothing.
        emulator->wait_exit(5000);
        emulator = serve();
    }
    auto began = Clock::now();
    ProcessResult second = tool("pullcard", {"1", "115200", "/data.bin", "second.bin"});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    RecordProperty("second_run_ms", static_cast<int>(took.count()));
    // Status 0 with a wrong file is the one outcome never allowed; every
    // case here is mended to be exact.
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/second.bin"), data));
    // On Linux the device that comes back after a lost line is a new
    // pseudo-terminal, whatever number it has: it owes nothing.  A COM port
    // is its name.
    const bool nothing_owed = c.ending == Ending::Clean || c.ending == Ending::FirstStop ||
                              (c.ending == Ending::LostLine && !p.windows);
    // The wait's notice is on standard error, the output left to the copy.
    EXPECT_EQ(second.out, "");
    if (nothing_owed) {
        EXPECT_EQ(second.err, ""); // no wait
    } else if (c.next == Next::Nothing) {
        EXPECT_TRUE(told_of_owed_wait(second.err)) << second.err; // the limit is waited out
    } else {
        EXPECT_TRUE(second.err.empty() || told_of_owed_wait(second.err)) << second.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Pull, AcrossRuns, ::testing::ValuesIn(kAcross),
                         [](const auto &info) { return std::string(info.param.name); });

// --- one device, many names -------------------------------------------------

// The names a user may give one device on Linux.
enum class Name { Number, TablePath, ByIdLink, PtyPath, LinkToPty };

struct NamedCase {
    const char *name;
    Name killed; // the run killed with its request owed
    Name next;   // the run right after it
};

// Laid out as a table.
// clang-format off
const NamedCase kNamed[] = {
    {"number_then_by_id",        Name::Number,    Name::ByIdLink},
    {"by_id_then_number",        Name::ByIdLink,  Name::Number},
    {"number_then_pty",          Name::Number,    Name::PtyPath},
    {"pty_then_number",          Name::PtyPath,   Name::Number},
    {"table_path_then_link",     Name::TablePath, Name::LinkToPty},
    {"link_then_table_path",     Name::LinkToPty, Name::TablePath},
    {"pty_then_table_path",      Name::PtyPath,   Name::TablePath},
    {"table_path_then_pty",      Name::TablePath, Name::PtyPath},
};
// clang-format on

class NamedAnotherWay : public EndToEnd, public ::testing::WithParamInterface<NamedCase> {
protected:
    std::string name_of(Name name, const Emulator &emulator)
    {
        switch (name) {
        case Name::Number: return "1";
        case Name::TablePath: return p.port_link(1);
        case Name::ByIdLink:
            return linked("by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", emulator.slave());
        case Name::PtyPath: return emulator.slave();
        case Name::LinkToPty: return linked("mydevice", emulator.slave());
        }
        return {};
    }
    std::string linked(const std::string &name, const std::string &target)
    {
        const fs::path link = dir / name;
        fs::create_directories(link.parent_path());
        fs::remove(link);
        fs::create_symlink(target, link);
        return link;
    }
};

// The record is the device's: a run killed with an answer owed, by any name
// of the device, makes the next run wait for that answer by any other.
TEST_P(NamedAnotherWay, TheNextRunWaitsForTheAnswerOwed)
{
    if (p.windows)
        GTEST_SKIP() << "a COM port's names are its number and COMn, tabled in win32_table_test";
    const NamedCase &c = GetParam();
    const std::string data = random_bytes(1500, 22);
    write_file(dir / "card/data.bin", data);
    std::unique_ptr<Emulator> emulator = serve({"--delay", "2=2500"});
    {
        BackgroundProcess first(
            p.command("pullcard", {name_of(c.killed, *emulator), "115200", "/data.bin", "a.bin"}),
            dir / "work");
        ASSERT_TRUE(requests_logged(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.wait_exit(10000));
    }
    ProcessResult second =
        tool("pullcard", {name_of(c.next, *emulator), "115200", "/data.bin", "second.bin"});
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/second.bin"), data));
    // Shown by the name the second run was given.
    const std::string shown = c.next == Name::Number || c.next == Name::TablePath
                                  ? p.port_name(1)
                                  : name_of(c.next, *emulator);
    EXPECT_TRUE(owed_wait_told(second.err, shown)) << second.err;
}

INSTANTIATE_TEST_SUITE_P(Pull, NamedAnotherWay, ::testing::ValuesIn(kNamed),
                         [](const auto &info) { return std::string(info.param.name); });

// Two devices whose long link names differ only at their ends keep records
// of their own: a clean run on one leaves the other's owed answer owed.
TEST_F(EndToEnd, TwoDevicesWithLongNamesAlikeKeepTheirOwnRecords)
{
    if (p.windows)
        GTEST_SKIP() << "COM names are short";
    const std::string data = random_bytes(1500, 24);
    write_file(dir / "card/data.bin", data);
    std::unique_ptr<Emulator> a = serve({"--delay", "2=2500"}, 1);
    std::unique_ptr<Emulator> b = serve({}, 3);
    const std::string alike(130, 'x');
    const fs::path link_a = dir / ("usb-" + alike + "-port0");
    const fs::path link_b = dir / ("usb-" + alike + "-port1");
    fs::create_symlink(a->slave(), link_a);
    fs::create_symlink(b->slave(), link_b);
    {
        BackgroundProcess first(p.command("pullcard", {link_a, "115200", "/data.bin", "a.bin"}),
                                dir / "work");
        (void)requests_logged(2);
        ASSERT_EQ(requests().size(), 2u);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.wait_exit(10000));
    }
    ProcessResult on_b = tool("pullcard", {link_b, "115200", "/data.bin", "b.bin"});
    EXPECT_EQ(on_b.status, 0) << on_b.out;
    EXPECT_EQ(on_b.out, "");
    EXPECT_EQ(on_b.err, ""); // nothing owed on this one
    ProcessResult on_a = tool("pullcard", {link_a, "115200", "/data.bin", "second.bin"});
    EXPECT_EQ(on_a.status, 0) << on_a.out;
    EXPECT_TRUE(owed_wait_told(on_a.err, link_a)) << on_a.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/second.bin"), data));
}

} // namespace

namespace {

// The Windows programs keep the record in the user's local application
// data, not in the temporary folder (which for SYSTEM is one any user can
// make folders in), and reach it through the wide calls: a folder whose
// path the ANSI code page cannot spell keeps the record like any other.
TEST_F(EndToEnd, TheRecordIsInTheUsersLocalApplicationDataWhateverItsName)
{
    if (!p.windows)
        GTEST_SKIP() << "the Windows programs' local application data";
    const fs::path local = dir / "wlocal\xce\xa9"; // Ω
    const fs::path temp = dir / "wtmp";
    fs::create_directories(local);
    fs::create_directories(temp);
    auto dos = [](const fs::path &path) {
        std::string text = "Z:" + path.string();
        for (char &c : text)
            if (c == '/')
                c = '\\';
        return text;
    };
    // Wine takes the folders from the prefix's registry; put back as the
    // prefix had them, for the tests after this one.
    auto set_value = [](const std::string &key, const std::string &name, const std::string &type,
                        const std::string &value) {
        EXPECT_EQ(run_process({"env", "LANG=C.UTF-8", "wine", "reg", "add", key, "/v", name, "/t",
                               type, "/d", value, "/f"},
                              60000)
                      .status,
                  0);
    };
    const std::string folders =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    auto set_folders = [&](const std::string &type, const std::string &local_value,
                           const std::string &temp_value) {
        set_value(folders, "Local AppData", type, local_value);
        for (const char *name : {"TEMP", "TMP"})
            set_value("HKCU\\Environment", name, type, temp_value);
    };
    set_folders("REG_SZ", dos(local), dos(temp));
    struct PutBack {
        std::function<void()> put_back;
        ~PutBack() { put_back(); }
    } put_back{[&] {
        set_folders("REG_EXPAND_SZ", "%USERPROFILE%\\AppData\\Local", "%USERPROFILE%\\Temp");
    }};
    const std::string data = random_bytes(1500, 25);
    write_file(dir / "card/data.bin", data);
    std::unique_ptr<Emulator> emulator = serve({"--delay", "2=2500"});
    {
        BackgroundProcess first(p.command("pullcard", {"1", "115200", "/data.bin", "a.bin"}),
                                dir / "work");
        (void)requests_logged(2);
        ASSERT_EQ(requests().size(), 2u);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.wait_exit(10000));
    }
    ProcessResult second = tool("pullcard", {"1", "115200", "/data.bin", "second.bin"});
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/second.bin"), data));
    EXPECT_TRUE(owed_wait_told(second.err, p.port_name(1), p.eol)) << second.err;
    EXPECT_TRUE(fs::exists(local / "cardline/port-COM1"));
    EXPECT_FALSE(fs::exists(temp / "cardline"));
}

} // namespace

namespace {

// A run started right after a SIGKILL, as a user without root: the killed
// run's exclusive mode refuses open() with EBUSY until the far end turns it
// off, which cardemu does within a few ms whatever it is doing (pacing an
// answer, pausing before one).  The next run takes a second look and is
// never refused as busy.
TEST_F(EndToEnd, ARunRightAfterAKilledOneIsNeverBusyForAUser)
{
    if (p.windows)
        GTEST_SKIP() << "Linux's exclusive mode";
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    const std::string data = random_bytes(1500, 26);
    write_file(dir / "card/data.bin", data);
    // The user's own folders: its records, and where it pulls to.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path records = dir / "user-records";
    fs::create_directories(records);
    ASSERT_EQ(::chown(records.c_str(), 65534, 65534), 0);
    fs::permissions(dir / "work", fs::perms::all);
    const std::vector<std::vector<std::string>> devices = {
        {"--slow", "5"}, {"--delay", "2=1000"}, {}};
    for (const std::vector<std::string> &faults : devices) {
        SCOPED_TRACE(faults.empty() ? "plain" : faults[0]);
        std::unique_ptr<Emulator> emulator = serve(faults);
        fs::permissions(emulator->slave(), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::group_write |
                                               fs::perms::others_read | fs::perms::others_write);
        auto as_user = [&](const std::string &local) {
            std::vector<std::string> argv = {
                "setpriv",        "--reuid=65534", "--regid=65534",
                "--clear-groups", "env",           "CARDLINE_TEST_RECORDS=" + records.string()};
            for (const std::string &arg :
                 p.command("pullcard", {emulator->slave(), "115200", "/data.bin", local}))
                argv.push_back(arg);
            return argv;
        };
        {
            BackgroundProcess first(as_user("first.bin"), dir / "work");
            (void)requests_logged(2);
            ASSERT_GE(requests().size(), 2u);
            first.signal(SIGKILL);
            // Started at once, without waiting for the kernel to close the
            // killed run's descriptors.
            ProcessResult next = run_process(as_user("next.bin"), kToolLimitMs, dir / "work");
            EXPECT_EQ(next.out.find("busy"), std::string::npos) << next.out;
            // Exact, or failed with a message: a run killed between the
            // bytes of a request leaves its start on the line, which the
            // device may read as one with the next run's first request.
            if (next.status == 0) {
                EXPECT_TRUE(same_bytes(read_file(dir / "work/next.bin"), data));
            } else {
                EXPECT_EQ(next.status, 1);
                EXPECT_NE(next.out.find("Error: "), std::string::npos) << next.out;
            }
            ASSERT_TRUE(first.wait_exit(10000));
        }
        fs::remove(dir / "work/next.bin");
        fs::remove(dir / "log");
    }
}

} // namespace
