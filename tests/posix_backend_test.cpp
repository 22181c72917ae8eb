// SPDX-License-Identifier: MIT
// The POSIX serial backend on real pseudo-terminals.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <atomic>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "as_nobody.h"
#include "capture.h"
#include "descriptors.h"
#include "posix_device_key.h"
#include "posix_port_holder.h"
#include "posix_speed.h"
#include "pty_fixture.h"
#include "read_for.h"
#include "rs232.h"
#include "temp_dir.h"

// Stands in for the C library's poll, for the module's waits: when armed, a
// stop signal comes just before the poll begins, after the module's last
// look at its stops, as a real one may; or the poll reports an error.
// It also keeps the longest wait asked of it since the last reset.
static std::atomic<bool> stop_before_next_poll{false};
static std::atomic<int> longest_poll_ms{0};
// When armed, the next poll reports an error on its first descriptor, as a
// driver whose device has failed.
static std::atomic<bool> error_at_next_poll{false};

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    using Poll = int (*)(struct pollfd *, nfds_t, int);
    static const Poll real_poll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (timeout_ms < 0 || timeout_ms > longest_poll_ms)
        longest_poll_ms = timeout_ms < 0 ? 0x7FFFFFFF : timeout_ms;
    if (stop_before_next_poll.exchange(false))
        raise(SIGUSR1);
    if (count > 0 && error_at_next_poll.exchange(false)) {
        fds[0].revents = POLLERR;
        for (nfds_t i = 1; i < count; i++)
            fds[i].revents = 0;
        return 1;
    }
    return real_poll(fds, count, timeout_ms);
}

// Stands in for the C library's nanosleep, for the open's second look at a
// held lock: when armed, the lock on that descriptor is let go during the
// first nap, as by a program that has just ended.
static std::atomic<int> release_lock_at_nap{-1};
static std::atomic<int> naps{0};

extern "C" int nanosleep(const struct timespec *wanted, struct timespec *left)
{
    using Nanosleep = int (*)(const struct timespec *, struct timespec *);
    static const Nanosleep real_nanosleep =
        reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
    naps++;
    int fd = release_lock_at_nap.exchange(-1);
    if (fd >= 0)
        (void)flock(fd, LOCK_UN);
    return real_nanosleep(wanted, left);
}

// Stands in for the C library's tcflush, to count the flushes asked: a pty
// passes bytes on at once, so a flush of its output shows nothing.
static std::atomic<int> flushes{0};

extern "C" int tcflush(int fd, int queue)
{
    using Tcflush = int (*)(int, int);
    static const Tcflush real_tcflush = reinterpret_cast<Tcflush>(dlsym(RTLD_NEXT, "tcflush"));
    flushes++;
    return real_tcflush(fd, queue);
}

namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// --- port table ---------------------------------------------------------------

struct NameCase {
    int index;
    const char *name;
};

TEST(PortTable, NamesFollowTheDeviceFolder)
{
    // Laid out as a table.
    // clang-format off
    const NameCase cases[] = {{0, "ttyUSB0"},  {7, "ttyUSB7"},  {8, "ttyACM0"},
                              {15, "ttyACM7"}, {16, "ttyS0"},   {23, "ttyS7"},
                              {24, "ttyAMA0"}, {27, "ttyAMA3"}, {28, "rfcomm0"},
                              {31, "rfcomm3"}};
    // clang-format on
    EXPECT_EQ(ComportCount(), 32);
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(ShortportName(c.index), c.name);
        EXPECT_EQ(std::string(ComportName(c.index)), std::string(TEST_DEVICE_DIR) + c.name);
    }
}

TEST(PortTable, IndexOutsideTheTableIsRefusedWithAMessage)
{
    for (int index : {-1, 32}) {
        SCOPED_TRACE(index);
        const char *name = "x";
        EXPECT_EQ(stdout_of([&] { name = ComportName(index); }), "illegal comport number\n");
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(stdout_of([&] { name = ShortportName(index); }), "illegal comport number\n");
        EXPECT_EQ(name, nullptr);
    }
}

// A device by its path, or a port of the table by the name the usage shows:
// one of the table's gets its index; any other the named port's, shown by
// its name in the table's folder or by its path.
struct NamedCase {
    std::string name;
    int index;              // -1: no device name
    std::string shown = ""; // ShortportName of the named port
};

TEST(PortTable, ADeviceByItsPath)
{
    const std::string folder = TEST_DEVICE_DIR;
    const NamedCase cases[] = {
        {folder + "ttyUSB0", 0},
        {folder + "rfcomm3", 31},
        {folder + "ttyUSB8", 32, "ttyUSB8"},
        {folder + "by-id/usb-FTDI", 32, folder + "by-id/usb-FTDI"},
        {"/dev/pts/3", 32, "/dev/pts/3"},
        // The name the usage shows for a port of the table is that port.
        {"ttyUSB0", 0},
        {"ttyS3", 19},
        {"ttyUSB8", -1},
        {"ttyUSB", -1},
        {"3", -1},
        {"", -1},
        {"COM3", -1},
        {"/" + std::string(1100, 'a'), -1},
    };
    for (const NamedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ComportNamed(c.name.c_str()), c.index);
        if (c.index == 32) {
            EXPECT_EQ(std::string(ComportName(32)), c.name);
            EXPECT_EQ(std::string(ShortportName(32)), c.shown);
        }
    }
    // The last name was none: no named port is left.
    EXPECT_EQ(stdout_of([] { (void)ComportName(32); }), "illegal comport number\n");
}

// --- opening ------------------------------------------------------------------

class Open : public PtyFixture {};

TEST_F(Open, EveryAcceptedRateIsWhatTheLineReports)
{
    link_port(0);
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000,
                     230400, 256000, 345600, 460800}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(open_port(0, rate), 0);
        EXPECT_EQ(posix_get_speed(master), rate);
        close_port();
    }
}

const char kRatesLine[] = "the rates are 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, "
                          "57600,\n115200, 128000, 230400, 256000, 345600, 460800\n";

TEST_F(Open, OtherRatesAreRefusedWhateverVerboseSays)
{
    link_port(0);
    for (int rate : {0, 50, 109, 111, 9601, 115201, 921600}) {
        for (int verbose : {0, 1}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " verbose " + std::to_string(verbose));
            // An open refused for its rate touched no device: no system
            // code is left from the open before (of a port with none).
            (void)stdout_of([] { (void)OpenComport(5, 9600, 250, 0); });
            ASSERT_EQ(ComportOpenError(5), ENOENT);
            int result = 0;
            // The rates follow for a user, whom verbose stands for.
            EXPECT_EQ(stdout_of([&] { result = OpenComport(5, rate, 250, verbose); }),
                      std::string("invalid baudrate\n") + (verbose ? kRatesLine : ""));
            EXPECT_EQ(result, 1);
            EXPECT_EQ(ComportOpenError(5), 0);
            EXPECT_EQ(stdout_of([&] { result = open_port(0, rate, 250, verbose); }),
                      std::string("invalid baudrate\n") + (verbose ? kRatesLine : ""));
            EXPECT_EQ(result, 1);
        }
    }
}

TEST_F(Open, IndexIsCheckedBeforeTheRate)
{
    struct Case {
        int index, baud, verbose;
        const char *printed;
    } cases[] = {{32, 9600, 0, ""},
                 {32, 9600, 1, "illegal comport number\n"},
                 {-1, 921600, 0, ""},
                 {-1, 921600, 1, "illegal comport number\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " verbose " + std::to_string(c.verbose));
        int result = 0;
        EXPECT_EQ(stdout_of([&] { result = open_port(c.index, c.baud, 250, c.verbose); }),
                  c.printed);
        EXPECT_EQ(result, 1);
    }
}

TEST_F(Open, AbsentDeviceFailsWithoutLeakingAnything)
{
    int before = open_descriptors();
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = open_port(5, 9600, 250, 0); }), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(stdout_of([&] { result = open_port(5, 9600, 250, 1); }),
              "unable to open comport\n" + std::string(TEST_DEVICE_DIR) +
                  "ttyUSB5: No such file or directory\n");
    EXPECT_EQ(ComportOpenError(5), ENOENT);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Open, SecondOpenOfAHeldPortFailsAndClosesWhatItOpened)
{
    link_port(0);
    link_port(1); // a second name for the same device
    ASSERT_EQ(open_port(0, 9600), 0);
    int before = open_descriptors();
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = OpenComport(1, 9600, 250, 1); }),
              "unable to open comport\n" + std::string(TEST_DEVICE_DIR) +
                  "ttyUSB1: Device or resource busy; another program holds the port: close it "
                  "and try again\n");
    EXPECT_EQ(ComportOpenError(1), EBUSY);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(open_descriptors(), before);
}

// A busy port names the other program that holds it, unless that program
// is the pseudo-terminal's own far end (it holds the master side, as an
// emulator does).
// Another program holding port 0, in a process of its own: take makes it
// hold the line (false when it could not).  Its pid once it holds it, or
// -1; stop_holder ends it.
pid_t start_holder(const std::function<bool()> &take)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t holder = fork();
    if (holder == 0) {
        if (!take() || write(ready[1], "h", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool held = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (holder > 0 && !held)
        (void)waitpid(holder, nullptr, 0);
    return held ? holder : -1;
}

void stop_holder(pid_t holder)
{
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
}

TEST_F(Open, ABusyPortNamesItsHolderButNotTheDevicesOwnEnd)
{
    link_port(0);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    for (bool holds_master : {false, true}) {
        SCOPED_TRACE(holds_master);
        pid_t holder = start_holder([&] {
            if (!holds_master)
                close(master);
            int fd = open(ComportName(0), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        ASSERT_GT(holder, 0);
        int result = 0;
        std::string printed = stdout_of([&] { result = OpenComport(0, 9600, 250, 1); });
        const std::string named =
            holds_master ? "" : " (" + comm + ", pid " + std::to_string(holder) + ")";
        EXPECT_EQ(printed, "unable to open comport\n" + std::string(ComportName(0)) +
                               ": Device or resource busy; another program holds the port" + named +
                               ": close it and try again\n");
        EXPECT_EQ(result, 1);
        stop_holder(holder);
    }
}

// The holder as found, whatever descriptor holds the line and whatever its
// program's name: descriptor 0, a one-letter name, the longest the kernel
// keeps, control bytes (shown as '?' on a terminal); and nobody for a path
// that is gone or no device.
TEST_F(Open, AHolderIsNamedWhateverItsDescriptorAndName)
{
    link_port(0);
    struct Row {
        const char *name;
        int descriptor;
        std::string comm;
        bool to_terminal;
        std::string shown;
    };
    const Row rows[] = {
        {"descriptor_zero", 0, "holder", false, "holder"},
        {"one_letter", 5, "a", false, "a"},
        {"longest_name", 7, "fifteen-letters", false, "fifteen-letters"},
        {"control_bytes_on_a_terminal", 3, "x\x1b]0;y", true, "x?]0;y"},
        {"control_bytes_into_a_file", 3, "x\x1b]0;y", false, "x\x1b]0;y"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        pid_t holder = start_holder([&] {
            close(master);
            int fd = open(ComportName(0), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || (fd != row.descriptor && dup2(fd, row.descriptor) != row.descriptor) ||
                prctl(PR_SET_NAME, row.comm.c_str(), 0, 0, 0) != 0)
                return false;
            if (fd != row.descriptor)
                close(fd);
            return true;
        });
        ASSERT_GT(holder, 0);
        text_to_terminal = row.to_terminal ? 1 : 0;
        char text[128] = "";
        EXPECT_EQ(posix_port_holder(ComportName(0), text, sizeof text), 1);
        EXPECT_EQ(std::string(text), row.shown + ", pid " + std::to_string(holder));
        text_to_terminal = 0;
        stop_holder(holder);
    }
    char text[128] = "untouched";
    EXPECT_EQ(posix_port_holder((std::string(TEST_DEVICE_DIR) + "gone").c_str(), text, sizeof text),
              0);
    EXPECT_EQ(posix_port_holder("/proc/self/comm", text, sizeof text), 0); // no device
    EXPECT_EQ(std::string(text), "untouched");
}

// A device's key is its major and minor; its instance is when a
// pseudo-terminal was made, and nothing for any other device, whatever the
// room held before.
// Unix 98 pseudo-terminal slaves have the majors 136 to 143, and no
// others: the majors either side of them are other devices.
TEST(DeviceKey, PseudoTerminalSlavesAreTheMajors136To143)
{
    for (unsigned int number : {4u, 135u, 136u, 140u, 143u, 144u, 188u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(posix_is_pty_slave(makedev(number, 7)), number >= 136 && number <= 143 ? 1 : 0);
    }
}

TEST_F(Open, ADeviceKeyNamesThePseudoTerminalsMakingAndNothingElses)
{
    struct Row {
        std::string path;
        bool pty;
    };
    const Row rows[] = {{slave_name, true}, {"/dev/null", false}, {"/dev/zero", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        int fd = ::open(row.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        char key[32];
        char instance[64] = "stale bytes of an earlier key";
        EXPECT_EQ(posix_device_key(fd, key, sizeof key, instance, sizeof instance), 1);
        EXPECT_EQ(std::string(key), "char-" + std::to_string(major(st.st_rdev)) + "-" +
                                        std::to_string(minor(st.st_rdev)));
        EXPECT_EQ(posix_is_pty_slave(st.st_rdev), row.pty ? 1 : 0);
        if (row.pty) {
            EXPECT_EQ(std::string(instance).rfind("made-", 0), 0u) << instance;
        } else {
            EXPECT_STREQ(instance, "");
        }
        // A key that does not fit is none.
        char short_key[6];
        EXPECT_EQ(posix_device_key(fd, short_key, sizeof short_key, instance, sizeof instance), 0);
        ASSERT_EQ(::close(fd), 0);
    }
}

// The lock of a program that has just ended is looked at again for 1 s:
// one let go meanwhile is taken; one held for good makes the port busy once
// the look is over.
TEST_F(Open, ALockLetGoDuringTheSecondLookIsTaken)
{
    link_port(0);
    int held = open(ComportName(0), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    naps = 0;
    release_lock_at_nap = held;
    EXPECT_EQ(open_port(0, 9600), 0);
    EXPECT_GE(naps.load(), 1);
    close_port();

    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    auto began = Clock::now();
    int result = 0;
    std::string printed = stdout_of([&] { result = OpenComport(0, 9600, 250, 1); });
    EXPECT_EQ(result, 1);
    EXPECT_GE(elapsed_ms(began), 1000);
    EXPECT_NE(printed.find("another program holds the port"), std::string::npos) << printed;
    ASSERT_EQ(close(held), 0);
}

// Opens port 0 as the user nobody, its output on standard error; exits
// with the open's result.
[[noreturn]] void open_without_rights()
{
    exit_as_nobody([] { return OpenComport(0, 9600, 250, 1); });
}

// What to do depends on who may open the device: the group that may is
// named, or the owner when no group may.
TEST_F(Open, NoPermissionSaysWhichGroupGivesIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without rights";
    const struct {
        const char *group;
        mode_t mode;
        const char *advice;
    } cases[] = {
        {"dialout", 0660,
         "the device belongs to group dialout \\(mode 0660\\): add the user to it \\(usermod -aG "
         "dialout USER\\), then log in again"},
        {"uucp", 0660,
         "the device belongs to group uucp \\(mode 0660\\): add the user to it \\(usermod -aG "
         "uucp USER\\), then log in again"},
        {"dialout", 0600,
         "the device is root's only \\(mode 0600\\): have it given to a group the user is in "
         "\\(a udev rule with GROUP and MODE\\)"},
    };
    link_port(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        struct group *group = getgrnam(c.group);
        ASSERT_NE(group, nullptr) << c.group;
        ASSERT_EQ(chown(slave_name.c_str(), 0, group->gr_gid), 0);
        ASSERT_EQ(chmod(slave_name.c_str(), c.mode), 0);
        EXPECT_EXIT(open_without_rights(), ::testing::ExitedWithCode(1),
                    std::string("^unable to open comport\n.*ttyUSB0: Permission denied; ") +
                        c.advice + "\n$");
    }
}

// A second open of an open index closes the first: nothing of it is lost
// or left behind, and one close ends both.
TEST_F(Open, ASecondOpenOfAnOpenIndexReplacesTheFirst)
{
    link_port(0);
    int before = open_descriptors();
    ASSERT_EQ(open_port(0, 9600), 0);
    ASSERT_EQ(OpenComport(0, 115200, 250, 1), 0);
    EXPECT_EQ(open_descriptors(), before + 1);
    close_port();
    EXPECT_EQ(open_descriptors(), before);
    int exclusive = 1;
    ASSERT_EQ(ioctl(slave_probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// A port that is not open, or no more: every call fails as its result says
// and touches no descriptor; nothing reaches the line.
TEST_F(Open, APortNotOpenTouchesNoDescriptor)
{
    link_port(0);
    ASSERT_EQ(open_port(0, 9600), 0);
    close_port();
    const unsigned char block[3] = {'a', 'b', 'c'};
    EXPECT_EQ(SendBuf(0, block, 3), -1);
    EXPECT_EQ(SendByte(0, 'x'), 0);
    EXPECT_EQ(ReceiveByte(0), -1);
    EXPECT_EQ(SetDTR(0), 0);
    EXPECT_EQ(ClrDTR(0), 0);
    EXPECT_EQ(ByteReady(0), 0);
    EXPECT_EQ(ClearInput(0), 0);
    EXPECT_EQ(IsCTSEnabled(0), 0);
    EXPECT_EQ(ComportLineFaults(0), 0);
    EXPECT_EQ(CloseComport(0), 0);
    EXPECT_EQ(master_read(100), "");
    // Beyond the slots (the table's and the named port's): nothing read
    // outside them, which the sanitizer lane would tell.
    for (int index : {-1, 32, 33, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ComportOpenError(index), 0);
    }
    int not_a_terminal = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(not_a_terminal, 0);
    EXPECT_EQ(posix_get_input_speed(not_a_terminal), -1);
    EXPECT_EQ(posix_get_speed(not_a_terminal), -1);
    EXPECT_EQ(close(not_a_terminal), 0);
}

// With standard input closed the port's descriptor is 0, which is a
// descriptor like any other.
[[noreturn]] void open_on_descriptor_zero()
{
    if (close(STDIN_FILENO) != 0)
        _exit(2);
    bool opened = OpenComport(0, 9600, 250, 0) == 0;
    bool sent = SendByte(0, 'z') == 1;
    bool closed = CloseComport(0) == 1;
    bool zero_free = fcntl(STDIN_FILENO, F_GETFD) == -1;
    _exit(opened && sent && closed && zero_free ? 0 : 1);
}

TEST_F(Open, APortOnDescriptorZeroWorksAndIsClosed)
{
    link_port(0);
    EXPECT_EXIT(open_on_descriptor_zero(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(master_read(300), "z");
}

// A device that is no terminal (here /dev/null, by its path) is refused
// for what it is, not as busy; with standard input closed the refused open
// leaves descriptor 0 free again, and a port that is not open reads nothing
// from descriptor 0.
[[noreturn]] void refused_on_descriptor_zero()
{
    int ends[2];
    if (close(STDIN_FILENO) != 0 || ComportNamed("/dev/null") != 32)
        _exit(2);
    bool refused = OpenComport(32, 9600, 250, 0) == 1 && ComportOpenError(32) == ENOTTY;
    bool zero_free = fcntl(STDIN_FILENO, F_GETFD) == -1;
    // Descriptor 0 now a pipe with a byte in it, which no port may read.
    if (pipe(ends) != 0 || ends[0] != STDIN_FILENO || write(ends[1], "i", 1) != 1)
        _exit(3);
    bool nothing_read = ReceiveByte(32) == -1 && ReceiveByte(5) == -1;
    char byte = 0;
    bool still_there = read(STDIN_FILENO, &byte, 1) == 1 && byte == 'i';
    _exit(refused && zero_free && nothing_read && still_there ? 0 : 1);
}

TEST(OpenByName, ADeviceThatIsNoTerminalIsRefusedForWhatItIs)
{
    ASSERT_EQ(ComportNamed("/dev/null"), 32);
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = OpenComport(32, 9600, 250, 1); }),
              "unable to open comport\n/dev/null: Inappropriate ioctl for device\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ComportOpenError(32), ENOTTY);
    EXPECT_EXIT(refused_on_descriptor_zero(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ComportNamed(""), -1); // no named port left for the tests after
}

TEST_F(Open, APseudoTerminalHasNoLatencyTimer)
{
    link_port(0);
    EXPECT_EQ(ComportAdapterTimerMs(0), -1); // not open: unknown
    ASSERT_EQ(open_port(0, 9600), 0);
    EXPECT_EQ(ComportAdapterTimerMs(0), 0);
    close_port();
    EXPECT_EQ(ComportAdapterTimerMs(0), -1);
}

TEST_F(Open, ExclusiveModeIsHeldWhileOpenAndReleasedOnClose)
{
    link_port(0);
    ASSERT_EQ(open_port(0, 9600), 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(slave_probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    close_port();
    ASSERT_EQ(ioctl(slave_probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// A run refused as busy must leave the live run's line as it is: a flush of
// its output would drop a request still on its way, and its settings are
// the live run's.
TEST_F(Open, ARefusedOpenTouchesNothingOfTheLineItWasRefused)
{
    link_port(0);
    link_port(1); // a second name for the same device
    ASSERT_EQ(open_port(0, 9600), 0);
    const unsigned char request[] = "AG 512\r";
    ASSERT_EQ(SendBuf(0, request, 7), 7);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave_probe, &before), 0);
    int result = 0;
    const int flushes_before = flushes;
    (void)stdout_of([&] { result = OpenComport(1, 115200, 250, 1); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ComportOpenError(1), EBUSY);
    EXPECT_EQ(flushes, flushes_before); // neither way
    struct termios after;
    ASSERT_EQ(tcgetattr(slave_probe, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(read_for(master, 200), "AG 512\r"); // still on its way
}

TEST_F(Open, AnotherHoldersExclusiveModeIsRefusedAsBusyAndSurvives)
{
    // Root could open a port that another program holds in exclusive mode,
    // and that holder would read the answers: it is refused, for root too,
    // and the refusal must not take that holder's mode away.
    link_port(0);
    ASSERT_EQ(ioctl(slave_probe, TIOCEXCL), 0);
    int before = open_descriptors();
    int result = 0;
    std::string printed = stdout_of([&] { result = OpenComport(0, 9600, 250, 1); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "unable to open comport\n" + std::string(ComportName(0)) +
                           ": Device or resource busy; another program holds the port: close "
                           "it and try again\n");
    EXPECT_EQ(ComportOpenError(0), EBUSY);
    EXPECT_EQ(open_descriptors(), before);
    int exclusive = 0;
    EXPECT_EQ(ioctl(slave_probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ASSERT_EQ(ioctl(slave_probe, TIOCNXCL), 0);
}

TEST_F(Open, ADeviceThatIsNoTerminalIsRefusedWithoutLeaks)
{
    const std::string link = ComportName(4);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);
    int before = open_descriptors();
    int result = 0;
    std::string printed = stdout_of([&] { result = OpenComport(4, 9600, 250, 1); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed.rfind("unable to open comport\n", 0), 0u) << printed;
    EXPECT_EQ(open_descriptors(), before);
    std::filesystem::remove(link);
}

TEST_F(Open, SettingsFoundOnTheLineAreReplaced)
{
    struct termios preset;
    ASSERT_EQ(tcgetattr(slave_probe, &preset), 0);
    preset.c_cflag |= CSTOPB | CRTSCTS;
    ASSERT_EQ(tcsetattr(slave_probe, TCSANOW, &preset), 0);
    link_port(0);
    ASSERT_EQ(open_port(0, 57600), 0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(slave_probe, &tio), 0);
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(posix_get_input_speed(slave_probe), 57600);
}

TEST_F(Open, LineIsRaw8N1WithoutFlowControl)
{
    link_port(0);
    ASSERT_EQ(open_port(0, 115200), 0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(master, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
}

TEST_F(Open, CloseLeavesTheTerminalAsItWasFound)
{
    // A cooked line at 2400 baud, as a terminal program might leave it.
    struct termios found;
    ASSERT_EQ(tcgetattr(slave_probe, &found), 0);
    found.c_lflag |= ECHO | ICANON;
    found.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(cfsetspeed(&found, B2400), 0);
    ASSERT_EQ(tcsetattr(slave_probe, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(slave_probe, &found), 0);
    link_port(0);
    // A pseudo-terminal has no low-latency mode: refused quietly.
    int result = 1;
    EXPECT_EQ(stdout_of([&] { result = open_port(0, 460800); }), "");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(posix_get_speed(slave_probe), 460800);
    close_port();
    struct termios after;
    ASSERT_EQ(tcgetattr(slave_probe, &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(after.c_cc), NCCS),
              std::string(reinterpret_cast<char *>(found.c_cc), NCCS));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
    EXPECT_EQ(posix_get_speed(slave_probe), 2400);
}

TEST_F(Open, InputLeftFromAnEarlierRunIsDiscarded)
{
    link_port(0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(slave_probe, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(slave_probe, TCSANOW, &tio), 0);
    master_write("OK0\r"); // a late answer to a program that has gone
    EXPECT_EQ(master_read(50), "");
    ASSERT_EQ(open_port(0, 115200, 100), 0);
    EXPECT_EQ(ByteReady(0), 0);
    EXPECT_EQ(ReceiveByte(0), -1);
    master_write("OK\r");
    EXPECT_EQ(ReceiveByte(0), 'O');
}

TEST_F(Open, ModemLineCallsReportThatAPseudoTerminalHasNone)
{
    link_port(0);
    ASSERT_EQ(open_port(0, 9600), 0);
    EXPECT_EQ(SetDTR(0), 0);
    EXPECT_EQ(ClrDTR(0), 0);
    EXPECT_EQ(IsCTSEnabled(0), 0);
}

// --- transfers ----------------------------------------------------------------

class Transfer : public PtyFixture {
protected:
    void SetUp() override
    {
        PtyFixture::SetUp();
        link_port(0);
        ASSERT_EQ(open_port(0, 115200, 100), 0);
    }
};

TEST_F(Transfer, EveryByteValuePassesUnchangedBothWays)
{
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    master_write(all);
    for (int b = 0; b < 256; b++)
        ASSERT_EQ(ReceiveByte(0), b) << "byte " << b;
    EXPECT_EQ(SendBuf(0, reinterpret_cast<const unsigned char *>(all.data()), 256), 256);
    EXPECT_EQ(master_read(500), all);
    EXPECT_EQ(SendByte(0, 0xFF), 1);
    cprintf(0, "");
    cprintf(0, "AM\r");
    EXPECT_EQ(master_read(500), "\xFF"
                                "AM\r");
}

TEST_F(Transfer, SilentLineTimesOutAfterAboutTheTimeout)
{
    auto start = Clock::now();
    EXPECT_EQ(ReceiveByte(0), -1);
    long long ms = elapsed_ms(start);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(ComportFailed(0), 0);
}

TEST_F(Transfer, ZeroTimeoutReturnsAtOnce)
{
    close_port();
    ASSERT_EQ(open_port(0, 115200, 0), 0);
    auto start = Clock::now();
    EXPECT_EQ(ReceiveByte(0), -1);
    unsigned char buf[16];
    EXPECT_EQ(PollComport(0, buf, sizeof buf), 0);
    EXPECT_LT(elapsed_ms(start), 50);
    master_write("ab");
    EXPECT_EQ(master_read(50), ""); // let the bytes settle
    EXPECT_EQ(PollComport(0, buf, sizeof buf), 2);
}

TEST_F(Transfer, PollComportReadsAtMost4096)
{
    std::string bytes(5000, 'z');
    master_write(bytes);
    unsigned char buf[6000];
    EXPECT_EQ(PollComport(0, buf, sizeof buf), 4096);
    EXPECT_EQ(PollComport(0, buf, sizeof buf), 904);
    // On a silent line a read of n bytes gives up after n timeouts.
    auto start = Clock::now();
    EXPECT_EQ(PollComport(0, buf, 3), 0);
    EXPECT_GE(elapsed_ms(start), 290);
}

TEST_F(Transfer, ByteReadyUntilReadOrCleared)
{
    EXPECT_EQ(ByteReady(0), 0);
    master_write("x");
    EXPECT_EQ(master_read(50), "");
    EXPECT_EQ(ByteReady(0), 1);
    EXPECT_EQ(ReceiveByte(0), 'x');
    EXPECT_EQ(ByteReady(0), 0);
    master_write("yz");
    EXPECT_EQ(master_read(50), "");
    EXPECT_EQ(ByteReady(0), 1);
    EXPECT_NE(ClearInput(0), 0);
    EXPECT_EQ(ByteReady(0), 0);
    EXPECT_EQ(ReceiveByte(0), -1);
}

TEST_F(Transfer, SilenceCountsFromWhenTheBytesHaveLeftTheLine)
{
    // A received byte starts the silence again.
    master_write("O");
    EXPECT_EQ(ReceiveByte(0), 'O');
    EXPECT_LT(ComportSilentMs(0), 100);
    EXPECT_EQ(master_read(150), "");
    EXPECT_GE(ComportSilentMs(0), 140);
    // 60 bytes at 300 baud are 2 s on the wire, though the write returns at
    // once.
    close_port();
    ASSERT_EQ(open_port(0, 300, 100), 0);
    const std::string block(60, 'b');
    auto start = Clock::now();
    ASSERT_EQ(SendBuf(0, reinterpret_cast<const unsigned char *>(block.data()), 60), 60);
    EXPECT_EQ(master_read(100), block);
    if (elapsed_ms(start) < 1500) {
        EXPECT_EQ(ComportSilentMs(0), 0);
    }
}

// What the device does while the program waits, from a thread of the test.
void after_ms(std::thread *thread, int ms, std::function<void()> act)
{
    *thread = std::thread([ms, act] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        act();
    });
}

TEST_F(Transfer, ABlockReadGathersBytesThatComeInPieces)
{
    unsigned char buf[16];
    std::thread device;
    master_write("abc");
    after_ms(&device, 30, [this] { master_write("def"); });
    EXPECT_EQ(PollComport(0, buf, 6), 6);
    device.join();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 6), "abcdef");
    EXPECT_EQ(ComportFailed(0), 0);
    // One byte of ten and then silence: the wait is the per-byte timeout
    // after that byte, not the whole block's.
    master_write("g");
    auto start = Clock::now();
    EXPECT_EQ(PollComport(0, buf, 10), 1);
    EXPECT_LT(elapsed_ms(start), 600);
}

TEST_F(Transfer, AByteThatArrivesDuringTheWaitIsReturned)
{
    std::thread device;
    after_ms(&device, 50, [this] { master_write("z"); });
    EXPECT_EQ(ReceiveByte(0), 'z');
    device.join();
    EXPECT_EQ(ComportFailed(0), 0);
}

// What came before the hang-up, down to a single byte, is returned.
class HangUp : public Transfer, public ::testing::WithParamInterface<std::string> {};

TEST_P(HangUp, InTheMiddleOfABlockKeepsWhatCame)
{
    const std::string came = GetParam();
    unsigned char buf[16];
    std::thread device;
    master_write(came);
    after_ms(&device, 30, [this] { close_master(); });
    EXPECT_EQ(PollComport(0, buf, 10), static_cast<int>(came.size()));
    device.join();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), came.size()), came);
    EXPECT_EQ(SendBuf(0, buf, 3), -1);
    EXPECT_EQ(ComportFailed(0), 1);
}

INSTANTIATE_TEST_SUITE_P(Transfer, HangUp, ::testing::Values("a", "abc"));

// The same when the wait for the rest reports an error on the line.
TEST_F(Transfer, AnErrorWhileTheRestIsAwaitedKeepsWhatCame)
{
    for (const std::string came : {"a", "abc"}) {
        SCOPED_TRACE(came);
        master_write(came);
        // Once the bytes have reached the line's input, where the port reads.
        struct pollfd input = {slave_probe, POLLIN, 0};
        ASSERT_EQ(poll(&input, 1, 5000), 1);
        unsigned char buf[16];
        error_at_next_poll = true;
        EXPECT_EQ(PollComport(0, buf, 10), static_cast<int>(came.size()));
        EXPECT_FALSE(error_at_next_poll);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), came.size()), came);
        EXPECT_EQ(ComportFailed(0), 1);
    }
}

void ignore_signal(int) {}

TEST_F(Transfer, AnotherSignalDuringTheWaitChangesNothing)
{
    // No SA_RESTART: poll returns EINTR, and the wait goes on to its end.
    struct sigaction action = {}, previous = {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    pthread_t reader = pthread_self();
    std::thread device;
    after_ms(&device, 20, [reader, this] {
        pthread_kill(reader, SIGALRM);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        master_write("y");
    });
    EXPECT_EQ(ReceiveByte(0), 'y');
    device.join();
    EXPECT_EQ(ComportFailed(0), 0);
    after_ms(&device, 20, [reader] { pthread_kill(reader, SIGALRM); });
    auto start = Clock::now();
    EXPECT_EQ(ReceiveByte(0), -1);
    device.join();
    EXPECT_GE(elapsed_ms(start), 95); // the whole timeout, not cut short
    EXPECT_EQ(ComportFailed(0), 0);
    ASSERT_EQ(sigaction(SIGALRM, &previous, nullptr), 0);
}

// A block larger than the line's queue goes out in parts: each write cut
// short is retried from where it stopped once the far end reads, and the
// far end gets every byte once, in order.
TEST_F(Transfer, AWriteCutShortGoesOnFromWhereItStopped)
{
    const std::string block = random_bytes(64 * 1024, 21);
    std::string received;
    std::thread far_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (received.size() < block.size() && Clock::now() < deadline)
            received += master_read(50);
    });
    int written = SendBuf(0, reinterpret_cast<const unsigned char *>(block.data()),
                          static_cast<int>(block.size()));
    far_end.join();
    EXPECT_EQ(written, static_cast<int>(block.size()));
    EXPECT_EQ(ComportFailed(0), 0);
    EXPECT_TRUE(same_bytes(received, block));
}

// Fills the line's output queue through the test's own descriptor: the
// kernel moves queued bytes on to the master's side in its own time, so
// the queue is full once it has refused a byte after a pause.  False when
// a write failed otherwise.
bool fill_output_queue(int probe)
{
    if (fcntl(probe, F_SETFL, fcntl(probe, F_GETFL) | O_NONBLOCK) != 0)
        return false;
    const std::string chunk(4096, 'f');
    for (int refusals = 0; refusals < 5;) {
        if (write(probe, chunk.data(), refusals ? 1 : chunk.size()) > 0)
            continue;
        if (errno != EAGAIN)
            return false;
        refusals++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(Transfer, AWriteToAFarEndThatDoesNotReadTimesOut)
{
    ASSERT_TRUE(fill_output_queue(slave_probe));
    auto start = Clock::now();
    EXPECT_EQ(SendByte(0, 'x'), 0);
    long long ms = elapsed_ms(start);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(ComportFailed(0), 0);
    // With timeout 0 a write waits for the reader as long as the line may
    // hold its bytes: their time at the rate (1 ms for one at 115200),
    // and 5 s.
    close_port();
    ASSERT_EQ(open_port(0, 115200, 0), 0);
    std::thread reader;
    after_ms(&reader, 200, [this] { master_read(100); });
    longest_poll_ms = 0;
    start = Clock::now();
    EXPECT_EQ(SendByte(0, 'x'), 1);
    EXPECT_GE(elapsed_ms(start), 150);
    reader.join();
    EXPECT_EQ(ComportFailed(0), 0);
    EXPECT_LE(longest_poll_ms, 5001);
    EXPECT_GE(longest_poll_ms, 4000);
}

TEST_F(Transfer, APseudoTerminalCountsNoLineFaults)
{
    // It keeps no counts (TIOCGICOUNT fails): no fault, and nothing printed.
    master_write(std::string("\0\xFF\0", 3));
    std::string printed = stdout_of([] {
        for (int i = 0; i < 3; i++)
            EXPECT_GE(ReceiveByte(0), 0);
        EXPECT_EQ(ComportLineFaults(0), 0);
        EXPECT_NE(ClearInput(0), 0);
        EXPECT_EQ(ComportLineFaults(0), 0);
    });
    EXPECT_EQ(printed, "");
}

TEST_F(Transfer, TheReadTimeoutCanBeChangedWhileOpen)
{
    close_port();
    ASSERT_EQ(open_port(0, 115200, 3000), 0);
    EXPECT_EQ(SetComportTimeout(0, 20), 1);
    auto start = Clock::now();
    EXPECT_EQ(ReceiveByte(0), -1);
    EXPECT_LT(elapsed_ms(start), 2000);
    EXPECT_EQ(SetComportTimeout(5, 20), 0); // not open
}

void note_interruption(int) { InterruptComports(); }

// Waits on the open port 0 with a 10 s timeout while another thread sends a
// stop signal after 100 ms; exits 0 when the wait and every later one ended
// at once.
[[noreturn]] void wait_through_a_stop_signal()
{
    // As the programs catch it: a flag, and no restart of the wait.
    struct sigaction action = {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0)
        _exit(2);
    pthread_t reader = pthread_self();
    std::thread signaller([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
    });
    auto start = Clock::now();
    int first = ReceiveByte(0);
    long long first_ms = elapsed_ms(start);
    signaller.join();
    start = Clock::now();
    int second = ReceiveByte(0);
    long long second_ms = elapsed_ms(start);
    std::fprintf(stderr, "reads %d %d in %lld and %lld ms, failed %d, interrupted %d\n", first,
                 second, first_ms, second_ms, ComportFailed(0), ComportInterrupted());
    bool clean = first == -1 && second == -1 && first_ms < 5000 && second_ms < 5000 &&
                 ComportFailed(0) == 0 && ComportInterrupted() == 1;
    _exit(clean ? 0 : 1);
}

TEST_F(Transfer, AStopSignalEndsAWaitAtOnce)
{
    // In a child process: the module's flag stays set once raised.
    close_port();
    ASSERT_EQ(open_port(0, 115200, 10000), 0);
    EXPECT_EXIT(wait_through_a_stop_signal(), ::testing::ExitedWithCode(0), "");
}

// The stop comes between the module's look at its stops and the poll: the
// poll still ends at once, not after its whole timeout.
[[noreturn]] void wait_with_a_stop_just_before_the_poll()
{
    struct sigaction action = {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0)
        _exit(2);
    stop_before_next_poll = true;
    auto start = Clock::now();
    int byte = ReceiveByte(0);
    long long took_ms = elapsed_ms(start);
    std::fprintf(stderr, "read %d in %lld ms, interrupted %d\n", byte, took_ms,
                 ComportInterrupted());
    _exit(byte == -1 && took_ms < 2500 && ComportInterrupted() == 1 ? 0 : 1);
}

TEST_F(Transfer, AStopJustBeforeAWaitEndsItAtOnce)
{
    close_port();
    ASSERT_EQ(open_port(0, 115200, 5000), 0);
    EXPECT_EXIT(wait_with_a_stop_just_before_the_poll(), ::testing::ExitedWithCode(0), "");
}

// With standard input closed before the first open, the wake pipe's read
// end is descriptor 0, and a stop just before a poll still wakes it; a
// second open makes no second pipe.
[[noreturn]] void stop_through_a_wake_pipe_on_descriptor_zero()
{
    struct sigaction action = {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    struct stat st;
    if (sigaction(SIGUSR1, &action, nullptr) != 0 || close(STDIN_FILENO) != 0 ||
        OpenComport(0, 115200, 5000, 0) != 0 || fstat(STDIN_FILENO, &st) != 0 ||
        !S_ISFIFO(st.st_mode))
        _exit(2);
    stop_before_next_poll = true;
    auto start = Clock::now();
    int byte = ReceiveByte(0);
    long long took_ms = elapsed_ms(start);
    const int open_after_first = open_descriptors();
    bool reopened = CloseComport(0) == 1 && OpenComport(0, 115200, 5000, 0) == 0;
    const int open_after_second = open_descriptors();
    std::fprintf(stderr, "read %d in %lld ms, interrupted %d, descriptors %d then %d\n", byte,
                 took_ms, ComportInterrupted(), open_after_first, open_after_second);
    _exit(byte == -1 && took_ms < 2500 && ComportInterrupted() == 1 && reopened &&
                  open_after_second == open_after_first
              ? 0
              : 1);
}

TEST_F(Open, AWakePipeOnDescriptorZeroStillWakesAWait)
{
    // A process of its own, begun anew: this one made its pipe long ago.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    link_port(0);
    EXPECT_EXIT(stop_through_a_wake_pipe_on_descriptor_zero(), ::testing::ExitedWithCode(0), "");
}

// A first stop ends reads at once until the program takes it; then reads
// wait again, and writes never stopped.  A second ends every wait at once;
// a third and a fourth count as no more than two.
[[noreturn]] void take_a_stop_then_stop_again()
{
    InterruptComports();
    auto start = Clock::now();
    bool first_cut = ReceiveByte(0) == -1 && elapsed_ms(start) < 1000;
    bool writes_go_on = SendByte(0, 'w') == 1;
    ComportTakeStop();
    start = Clock::now();
    bool taken_waits = ReceiveByte(0) == -1 && elapsed_ms(start) >= 250;
    InterruptComports();
    start = Clock::now();
    bool second_cut = ReceiveByte(0) == -1 && elapsed_ms(start) < 250;
    bool two = ComportStops() == 2;
    InterruptComports();
    InterruptComports();
    std::fprintf(stderr, "first cut %d, writes %d, taken waits %d, second cut %d, stops %d\n",
                 first_cut, writes_go_on, taken_waits, second_cut, ComportStops());
    _exit(first_cut && writes_go_on && taken_waits && second_cut && two && ComportStops() == 2 ? 0
                                                                                               : 1);
}

// A write that waits for room (timeout 0: for as long as it takes) goes on
// through a first stop, until the far end reads; a second stop cuts the
// next such wait at once.  In a process of its own: the stops stay.
[[noreturn]] void write_through_stops(int master, int probe)
{
    if (!fill_output_queue(probe))
        _exit(2);
    std::thread stopper;
    after_ms(&stopper, 100, [] { InterruptComports(); });
    std::thread reader;
    after_ms(&reader, 400, [master] {
        char drained[65536];
        while (read(master, drained, sizeof drained) > 0) {
        }
    });
    auto start = Clock::now();
    bool went_on = SendByte(0, 'w') == 1 && elapsed_ms(start) >= 350;
    stopper.join();
    reader.join();
    if (!fill_output_queue(probe))
        _exit(3);
    after_ms(&stopper, 100, [] { InterruptComports(); });
    start = Clock::now();
    bool cut = SendByte(0, 'x') == 0 && elapsed_ms(start) < 2000;
    stopper.join();
    std::fprintf(stderr, "went on %d, cut %d\n", went_on, cut);
    _exit(went_on && cut ? 0 : 1);
}

TEST_F(Transfer, AWriteWaitingForRoomGoesOnThroughAFirstStopNotASecond)
{
    close_port();
    ASSERT_EQ(open_port(0, 115200, 0), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_EXIT(write_through_stops(master, slave_probe), ::testing::ExitedWithCode(0), "");
}

TEST_F(Transfer, AFirstStopCutsReadsUntilTakenASecondCutsEverything)
{
    close_port();
    ASSERT_EQ(open_port(0, 115200, 300), 0);
    EXPECT_EXIT(take_a_stop_then_stop_again(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Transfer, ClosedFarEndIsAFailureNotATimeout)
{
    close_master();
    auto start = Clock::now();
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(ReceiveByte(0), -1);
        EXPECT_EQ(ComportFailed(0), 1);
    }
    // A hundred reads that each waited the timeout would take ten seconds.
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(SendByte(0, 'x'), 0);
    EXPECT_EQ(ComportFailed(0), 1);
}

} // namespace
