// SPDX-License-Identifier: MIT
// The walk for a port's holder on a scratch /proc tree, where every
// process, descriptor and pseudo-terminal number can be laid out: the
// program on the line is named, the device's own end (the master of its
// pseudo-terminal, pseudo-terminal 0 included) is not, and entries that
// are no process, the run's own process and what cannot be read are passed
// over.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "descriptors.h"
#include "posix_port_holder.h"
#include "temp_dir.h"

// Stand in for the C library's clock_gettime and opendir, for the walk's
// deadline: when armed, the monotonic clock moves by that many ms at each
// look, on (a machine that takes long over each process) or back (one that
// is never late, however loaded); the processes' fd folders opened are
// counted.
static std::atomic<long long> clock_step_ms{0};
static std::atomic<long long> clock_moved_ms{0};
static std::atomic<int> fd_folders_opened{0};

extern "C" int clock_gettime(clockid_t clock, struct timespec *now)
{
    using ClockGettime = int (*)(clockid_t, struct timespec *);
    static const ClockGettime real_clock_gettime =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    int result = real_clock_gettime(clock, now);
    if (result == 0 && clock == CLOCK_MONOTONIC && clock_step_ms != 0) {
        clock_moved_ms += clock_step_ms;
        long long ms = now->tv_sec * 1000LL + now->tv_nsec / 1000000 + clock_moved_ms;
        now->tv_sec = static_cast<time_t>(ms / 1000);
        now->tv_nsec = static_cast<long>(ms % 1000 * 1000000);
    }
    return result;
}

extern "C" DIR *opendir(const char *path)
{
    using Opendir = DIR *(*)(const char *);
    static const Opendir real_opendir = reinterpret_cast<Opendir>(dlsym(RTLD_NEXT, "opendir"));
    const std::size_t length = std::strlen(path);
    if (length > 3 && std::strcmp(path + length - 3, "/fd") == 0)
        fd_folders_opened++;
    return real_opendir(path);
}

namespace {

namespace fs = std::filesystem;

// A descriptor of a process of the scratch tree: its link's text and, for
// a pseudo-terminal master, what its fdinfo's tty-index line says ("": no
// such line).
struct Descriptor {
    std::string name;
    std::string target;
    std::string tty_index = "";
};

struct Process {
    std::string name; // the entry under the root
    std::string comm; // "" for no comm file
    std::vector<Descriptor> fds;
};

// The scratch tree at the root this build's walk reads; removed after.
class ProcTree {
public:
    ProcTree()
    {
        const fs::path root = fs::path(TEST_PROC_ROOT).lexically_normal();
        // Removed whole, as root: only the build's own scratch folder.
        if (root.is_absolute() && root.filename().string().rfind("proc-", 0) == 0) {
            root_ = root;
            fs::remove_all(root_);
            fs::create_directories(root_);
        } else {
            ADD_FAILURE() << root << " is no scratch proc folder";
        }
    }
    ~ProcTree()
    {
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
    }
    ProcTree(const ProcTree &) = delete;
    ProcTree &operator=(const ProcTree &) = delete;

    void remove() const
    {
        if (!root_.empty())
            fs::remove_all(root_);
    }

    void add(const Process &process) const
    {
        if (root_.empty())
            return;
        const fs::path at = root_ / process.name;
        fs::create_directories(at / "fd");
        fs::create_directories(at / "fdinfo");
        if (!process.comm.empty())
            write_file(at / "comm", process.comm + "\n");
        for (const Descriptor &fd : process.fds) {
            fs::create_symlink(fd.target, at / "fd" / fd.name);
            std::string info = "pos:\t0\nflags:\t02\nmnt_id:\t24\n";
            if (!fd.tty_index.empty())
                info += "tty-index:\t" + fd.tty_index + "\n";
            write_file(at / "fdinfo" / fd.name, info);
        }
    }

private:
    fs::path root_;
};

// The devices a row may seek: pseudo-terminals 0 and 300 (majors 136 and
// 137), and a UART, ttyS9 (major 4, minor 73).
enum Sought { PTY_0, PTY_300, UART };

struct HolderCase {
    const char *name;
    Sought sought;
    std::vector<Process> processes;
    std::string named; // "" for nobody
};

// Where the device node of a row is; the fd links name it by this path.
constexpr const char *kLine = "<line>";

std::vector<HolderCase> holder_cases()
{
    const std::string self = std::to_string(getpid());
    // Laid out as a table.
    // clang-format off
    return {
        {"program_on_the_line", PTY_0, {{"100", "minicom", {{"3", kLine}}}}, "minicom, pid 100"},
        {"descriptor_zero", PTY_0, {{"100", "cu", {{"0", kLine}}}}, "cu, pid 100"},
        {"one_letter_name", UART, {{"7", "a", {{"5", kLine}}}}, "a, pid 7"},
        {"no_comm", UART, {{"8", "", {{"5", kLine}}}}, "?, pid 8"},
        // The emulator on the far end holds the pseudo-terminal's master
        // and may hold the line besides: it is the device, not a holder.
        {"master_of_pty_zero", PTY_0, {{"100", "cardemu", {{"4", "/dev/ptmx", "0"}}}}, ""},
        {"master_and_line", PTY_0, {{"100", "cardemu", {{"3", kLine}, {"4", "/dev/ptmx", "0"}}}}, ""},
        {"master_and_line_of_pty_300", PTY_300,
         {{"100", "cardemu", {{"3", kLine}, {"4", "/dev/ptmx", "300"}}}}, ""},
        {"devpts_own_ptmx", PTY_0, {{"100", "cardemu", {{"4", "/dev/pts/ptmx", "0"}, {"5", kLine}}}}, ""},
        {"another_ptys_master", PTY_0, {{"100", "screen", {{"3", kLine}, {"4", "/dev/ptmx", "1"}}}},
         "screen, pid 100"},
        {"master_without_index", PTY_0, {{"100", "odd", {{"4", "/dev/ptmx"}, {"5", kLine}}}},
         "odd, pid 100"},
        {"master_whose_index_is_no_number", PTY_0,
         {{"100", "odd", {{"4", "/dev/ptmx", "none"}, {"5", kLine}}}}, "odd, pid 100"},
        // Only a ptmx descriptor is a master, whatever its fdinfo says.
        {"line_with_an_index", PTY_0, {{"100", "odd", {{"3", kLine, "0"}}}}, "odd, pid 100"},
        // A UART has no master: a ptmx descriptor says nothing of it.
        {"uart_and_a_ptmx", UART, {{"100", "tmux", {{"4", "/dev/ptmx", "0"}, {"5", kLine}}}},
         "tmux, pid 100"},
        {"emulator_then_program", PTY_0,
         {{"100", "cardemu", {{"4", "/dev/ptmx", "0"}}}, {"200", "picocom", {{"3", kLine}}}},
         "picocom, pid 200"},
        {"only_this_run", PTY_0, {{self, "pullcard", {{"3", kLine}}}}, ""},
        {"entries_that_are_no_process", PTY_0,
         {{"self", "x", {{"3", kLine}}},
          {"12a", "x", {{"3", kLine}}},
          {"99999999999999999999", "x", {{"3", kLine}}},
          {"9223372036854775807", "x", {{"3", kLine}}}},
         ""},
        {"another_file", PTY_0, {{"100", "vim", {{"3", "/home/user/notes.txt"}}}}, ""},
    };
    // clang-format on
}

class Holder : public ::testing::TestWithParam<HolderCase> {};

TEST_P(Holder, IsTheProgramOnTheLineNeverTheDevicesOwnEnd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the device nodes are made with mknod, which needs root";
    const HolderCase &c = GetParam();
    TempDir dev;
    const std::string names[] = {"pts-0", "pts-300", "ttyS9"};
    const dev_t devices[] = {makedev(136, 0), makedev(137, 44), makedev(4, 73)};
    const std::string line = dev / names[c.sought];
    ASSERT_EQ(::mknod(line.c_str(), S_IFCHR | 0600, devices[c.sought]), 0);
    ProcTree tree;
    for (Process process : c.processes) {
        for (Descriptor &fd : process.fds) {
            if (fd.target == kLine)
                fd.target = line;
        }
        tree.add(process);
    }
    char text[128] = "";
    const int before = open_descriptors();
    EXPECT_EQ(posix_port_holder(line.c_str(), text, sizeof text), c.named.empty() ? 0 : 1);
    EXPECT_EQ(open_descriptors(), before) << "every folder of the walk closed";
    if (!c.named.empty()) {
        EXPECT_EQ(std::string(text), c.named);
    }
}

// Nobody holds what is no device, and a walk that cannot begin finds
// nobody.
TEST(Holder, NobodyForNoDeviceOrNoProcesses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the device node is made with mknod, which needs root";
    TempDir dev;
    const std::string line = dev / "pts-0";
    ASSERT_EQ(::mknod(line.c_str(), S_IFCHR | 0600, makedev(136, 0)), 0);
    write_file(dev / "plain", "");
    ProcTree tree;
    tree.add({"100", "minicom", {{"3", line}, {"4", dev / "plain"}}});
    char text[128] = "untouched";
    EXPECT_EQ(posix_port_holder((dev / "plain").c_str(), text, sizeof text), 0);
    tree.remove();
    EXPECT_EQ(posix_port_holder(line.c_str(), text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "untouched");
}

// The walk has 200 ms: on a machine where each look takes 100 ms it ends
// after a process or two, and a run that has already failed is not held up
// by a long /proc; with time to spare it looks at every process.
TEST(Holder, TheWalkEndsAtItsDeadline)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the device node is made with mknod, which needs root";
    TempDir dev;
    const std::string line = dev / "pts-0";
    ASSERT_EQ(::mknod(line.c_str(), S_IFCHR | 0600, makedev(136, 0)), 0);
    ProcTree tree;
    for (int pid = 100; pid < 150; pid++)
        tree.add({std::to_string(pid), "idle", {{"3", "/dev/null"}}});
    for (long long step : {-1000LL, 100LL}) {
        SCOPED_TRACE(step);
        char text[128] = "";
        fd_folders_opened = 0;
        clock_moved_ms = 0;
        clock_step_ms = step;
        EXPECT_EQ(posix_port_holder(line.c_str(), text, sizeof text), 0);
        clock_step_ms = 0;
        if (step < 0) {
            EXPECT_EQ(fd_folders_opened.load(), 50);
        } else {
            EXPECT_GE(fd_folders_opened.load(), 1);
            EXPECT_LE(fd_folders_opened.load(), 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Proc, Holder, ::testing::ValuesIn(holder_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
