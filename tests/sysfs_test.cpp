// SPDX-License-Identifier: MIT
// What the module reads of sysfs, on a scratch tree: the devices --ports
// lists, and the latency timer it knows for a line.
#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "as_nobody.h"
#include "capture.h"
#include "posix_adapter_timer.h"
#include "rs232.h"
#include "sysfs_tree.h"

// Stands in for the C library's faccessat: while armed, it answers as
// armed and leaves errno as armed, whatever the call's own errno would be.
static bool access_armed = false;
static int access_result = 0;
static int access_errno = 0;

extern "C" int faccessat(int folder, const char *path, int mode, int flags)
{
    using Faccessat = int (*)(int, const char *, int, int);
    static const Faccessat real_faccessat =
        reinterpret_cast<Faccessat>(dlsym(RTLD_NEXT, "faccessat"));
    if (!access_armed)
        return real_faccessat(folder, path, mode, flags);
    errno = access_errno;
    return access_result;
}

namespace {

const std::string kDevices = TEST_DEVICE_DIR;

// A terminal of class tty whose device is the folder device under devices/.
void add_tty(const SysfsTree &tree, const std::string &name, const std::string &device)
{
    tree.folder("devices/" + device);
    tree.link("class/tty/" + name + "/device", "devices/" + device);
}

// A USB device at devices/usb, with the strings it gives ("" for none).
void add_usb_device(const SysfsTree &tree, const std::string &usb, const std::string &maker,
                    const std::string &product, const std::string &serial)
{
    tree.write("devices/" + usb + "/idVendor", "0403");
    if (!maker.empty())
        tree.write("devices/" + usb + "/manufacturer", maker);
    if (!product.empty())
        tree.write("devices/" + usb + "/product", product);
    if (!serial.empty())
        tree.write("devices/" + usb + "/serial", serial);
}

std::string listed(int *count)
{
    return stdout_of([&] { *count = ComportPrintPorts(); });
}

TEST(PortsListing, EachTerminalWithADeviceOneALineInNumberOrder)
{
    SysfsTree tree(TEST_SYSFS_ROOT);
    add_usb_device(tree, "pci0/usb1/1-1", "FTDI", "FT232R USB UART", "A600XYZ");
    add_tty(tree, "ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    add_usb_device(tree, "pci0/usb1/1-2", "", "", "");
    add_tty(tree, "ttyACM0", "pci0/usb1/1-2/1-2:1.0/tty/ttyACM0");
    add_usb_device(tree, "pci0/usb1/1-3", "", "CP2102", "");
    add_tty(tree, "ttyUSB12", "pci0/usb1/1-3/1-3:1.0/ttyUSB12");
    add_tty(tree, "ttyS0", "platform/serial8250/ttyS0");
    tree.write("class/tty/ttyS0/type", "4");
    add_tty(tree, "ttyS1", "platform/serial8250/ttyS1");
    tree.write("class/tty/ttyS1/type", "0");
    add_tty(tree, "ttyS10", "platform/serial8250/ttyS10");
    tree.write("class/tty/ttyS10/type", "0");
    add_tty(tree, "rfcomm0", "virtual/bt/rfcomm0");
    tree.folder("class/tty/tty1"); // a virtual console: no device
    tree.folder("class/tty/ptmx");
    int count = -1;
    EXPECT_EQ(listed(&count),
              kDevices + "rfcomm0 port 29  serial device\n" + kDevices +
                  "ttyACM0 port 9   USB device\n" + kDevices + "ttyS0 port 17  UART\n" + kDevices +
                  "ttyS1 port 18  no device\n" + kDevices + "ttyS10          no device\n" +
                  kDevices + "ttyUSB0 port 1   FTDI FT232R USB UART, serial A600XYZ\n" + kDevices +
                  "ttyUSB12          CP2102\n");
    EXPECT_EQ(count, 7);
}

// The name that stays for a device, whatever order the devices came in:
// udev's link in /dev/serial/by-id on the line of its device, else the one
// in by-path; links are read, never followed, and one to another device or
// to nothing names none.
TEST(PortsListing, TheNamesThatStayAreShownOnTheirDevicesLine)
{
    SysfsTree tree(TEST_SYSFS_ROOT);
    SysfsTree links(TEST_LINKS_ROOT);
    add_usb_device(tree, "pci0/usb1/1-1", "FTDI", "FT232R USB UART", "A600XYZ");
    add_tty(tree, "ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    add_usb_device(tree, "pci0/usb1/1-2", "", "CP2102", "");
    add_tty(tree, "ttyUSB1", "pci0/usb1/1-2/1-2:1.0/ttyUSB1");
    add_tty(tree, "ttyS0", "platform/serial8250/ttyS0");
    tree.write("class/tty/ttyS0/type", "4");
    namespace fs = std::filesystem;
    const fs::path by_id = links.folder("by-id");
    const fs::path by_path = links.folder("by-path");
    fs::create_symlink("../../ttyUSB0", by_id / "usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0");
    fs::create_symlink("../../ttyUSB0", by_path / "pci-0000:00:14.0-usb-0:1:1.0-port0");
    fs::create_symlink("../../ttyUSB1", by_path / "pci-0000:00:14.0-usb-0:2:1.0-port0");
    fs::create_symlink("../../ttyUSB9", by_id / "usb-gone-if00-port0");
    fs::create_symlink("../../ttyUSB00", by_id / "usb-alike-if00-port0");
    int count = -1;
    EXPECT_EQ(listed(&count),
              kDevices + "ttyS0 port 17  UART\n" + kDevices +
                  "ttyUSB0 port 1   FTDI FT232R USB UART, serial A600XYZ; name that stays: " +
                  (by_id / "usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0").string() + "\n" +
                  kDevices + "ttyUSB1 port 2   CP2102; name that stays: " +
                  (by_path / "pci-0000:00:14.0-usb-0:2:1.0-port0").string() + "\n");
    EXPECT_EQ(count, 3);
}

TEST(PortsListing, NoneWhenNoTerminalHasADevice)
{
    for (bool with_class : {false, true}) {
        SCOPED_TRACE(with_class);
        SysfsTree tree(TEST_SYSFS_ROOT);
        if (with_class)
            tree.folder("class/tty/tty1");
        int count = -1;
        EXPECT_EQ(listed(&count), "");
        EXPECT_EQ(count, 0);
    }
}

// An adapter's strings are its maker's to program and the kernel passes
// them on unfiltered: on a terminal a control byte shows as '?', as the
// device's own bytes do; into a pipe or file they go as given.
TEST(PortsListing, AnAdaptersStringsPassTheTerminalMapping)
{
    const struct {
        const char *name;
        std::string maker;
        std::string on_terminal;
    } cases[] = {
        {"escape sequences", "FTDI\x1b]0;PWNED\x07\x1b[2J", "FTDI?]0;PWNED??[2J"},
        {"a C1 CSI and DEL",
         "A\xc2\x9b"
         "2J\x7f",
         "A?2J?"},
        {"invalid UTF-8 and a tab", "\xff\xfe\tB", "\xff\xfe\tB"},
        {"UTF-8 letters", "Gr\xc3\xbcn \xe2\x82\xac", "Gr\xc3\xbcn \xe2\x82\xac"},
        {"300 bytes, cut to the listing's field", std::string(300, 'x'), std::string(127, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SysfsTree tree(TEST_SYSFS_ROOT);
        add_usb_device(tree, "pci0/usb1/1-1", c.maker, "", "");
        add_tty(tree, "ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
        for (int terminal : {1, 0}) {
            text_to_terminal = terminal;
            int count = -1;
            const std::string raw = c.maker.substr(0, 127);
            EXPECT_EQ(listed(&count),
                      kDevices + "ttyUSB0 port 1   " + (terminal ? c.on_terminal : raw) + "\n")
                << (terminal ? "on a terminal" : "into a pipe");
        }
    }
    text_to_terminal = 0;
}

// Each of a device's files as the kernel or a maker may leave it: empty,
// one letter, without a line end, with a second line, far too long.
TEST(PortsListing, EachFieldIsItsFirstLineWithinItsRoom)
{
    struct Field {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files; // under the USB device
        std::string said;
    };
    const Field fields[] = {
        {"empty_lines",
         {{"manufacturer", "\n"}, {"product", "\n"}, {"serial", "\n"}},
         "USB device"},
        {"empty_files", {{"manufacturer", ""}, {"product", ""}}, "USB device"},
        {"one_letter_each",
         {{"manufacturer", "M\n"}, {"product", "P\n"}, {"serial", "S\n"}},
         "M P, serial S"},
        {"serial_alone", {{"serial", "S\n"}}, "serial S"},
        {"product_alone", {{"product", "P"}}, "P"},
        {"second_line_left", {{"manufacturer", "A\nB\n"}}, "A"},
        {"long_serial",
         {{"serial", std::string(300, 's') + "\n"}},
         "serial " + std::string(127, 's')},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        SysfsTree tree(TEST_SYSFS_ROOT);
        tree.write("devices/pci0/usb1/1-1/idVendor", "0403");
        for (const auto &[file, bytes] : f.files)
            tree.write_bytes("devices/pci0/usb1/1-1/" + file, bytes);
        add_tty(tree, "ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
        int count = -1;
        EXPECT_EQ(listed(&count), kDevices + "ttyUSB0 port 1   " + f.said + "\n");
    }
    {
        SCOPED_TRACE("a device link that leads nowhere");
        SysfsTree tree(TEST_SYSFS_ROOT);
        tree.link("class/tty/ttyUSB0/device", "devices/gone/ttyUSB0");
        int count = -1;
        EXPECT_EQ(listed(&count), kDevices + "ttyUSB0 port 1   serial device\n");
    }
    const std::pair<std::string, std::string> types[] = {
        {"", "serial device"}, {"0\n", "no device"}, {"4\n", "UART"}, {"10\n", "UART"}};
    for (const auto &[type, said] : types) {
        SCOPED_TRACE("type " + type);
        SysfsTree tree(TEST_SYSFS_ROOT);
        add_tty(tree, "ttyS0", "platform/serial8250/ttyS0");
        tree.write_bytes("class/tty/ttyS0/type", type);
        int count = -1;
        EXPECT_EQ(listed(&count), kDevices + "ttyS0 port 17  " + said + "\n");
    }
}

// A terminal the kernel writes its console to is marked: a program there
// shares the line with the kernel's messages.
TEST(PortsListing, TheKernelsConsoleIsMarked)
{
    SysfsTree tree(TEST_SYSFS_ROOT);
    add_tty(tree, "ttyS0", "platform/serial8250/ttyS0");
    tree.write("class/tty/ttyS0/type", "4");
    add_tty(tree, "ttyS1", "platform/serial8250/ttyS1");
    tree.write("class/tty/ttyS1/type", "4");
    tree.write("class/tty/console/active", "tty0 ttyS0");
    int count = -1;
    EXPECT_EQ(listed(&count), kDevices + "ttyS0 port 17  UART, the kernel's console\n" + kDevices +
                                  "ttyS1 port 18  UART\n");
    EXPECT_EQ(count, 2);
}

// A device this user may not open says who may, as the listing shows it.
TEST(PortsListing, ADeviceThisUserMayNotOpenSaysWhoMay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without rights";
    SysfsTree tree(TEST_SYSFS_ROOT);
    add_tty(tree, "ttyS0", "platform/serial8250/ttyS0");
    tree.write("class/tty/ttyS0/type", "4");
    add_tty(tree, "ttyS1", "platform/serial8250/ttyS1");
    tree.write("class/tty/ttyS1/type", "4");
    const std::string closed = kDevices + "ttyS0";
    const std::string open = kDevices + "ttyS1";
    for (const std::string &device : {closed, open}) {
        (void)unlink(device.c_str()); // one a failed run left
        int fd = ::open(device.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << device;
        ASSERT_EQ(close(fd), 0);
    }
    ASSERT_EQ(chown(closed.c_str(), 0, 20), 0); // root:dialout
    ASSERT_EQ(chmod(closed.c_str(), 0660), 0);
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    // The folder must let nobody through to the devices.
    ASSERT_EQ(chmod(kDevices.c_str(), 0755), 0);
    EXPECT_EXIT(exit_as_nobody([] {
                    ComportPrintPorts();
                    return 0;
                }),
                ::testing::ExitedWithCode(0),
                "^" + kDevices +
                    "ttyS0 port 17  UART; this user may not open it \\(root:dialout, "
                    "mode 0660\\)\n" +
                    kDevices + "ttyS1 port 18  UART\n$");
    EXPECT_EQ(unlink(closed.c_str()), 0);
    EXPECT_EQ(unlink(open.c_str()), 0);
}

// Only a refusal of the user's rights (EACCES, EPERM) says who may: not a
// look that passed with an errno an earlier call left, nor one that failed
// for another reason (a read-only file system, an I/O error).
TEST(PortsListing, OnlyARefusalOfRightsSaysWhoMay)
{
    SysfsTree tree(TEST_SYSFS_ROOT);
    add_tty(tree, "ttyS0", "platform/serial8250/ttyS0");
    tree.write("class/tty/ttyS0/type", "4");
    const std::string device = kDevices + "ttyS0";
    (void)unlink(device.c_str());
    int fd = ::open(device.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0) << device;
    ASSERT_EQ(close(fd), 0);
    ASSERT_EQ(chmod(device.c_str(), 0640), 0);
    const std::string owner = getpwuid(geteuid())->pw_name;
    const std::string group = getgrgid(getegid())->gr_name;
    const std::string refused = kDevices + "ttyS0 port 17  UART; this user may not open it (" +
                                owner + ":" + group + ", mode 0640)\n";
    const std::string open = kDevices + "ttyS0 port 17  UART\n";
    const struct {
        const char *name;
        int result;
        int error;
        const std::string &shown;
    } looks[] = {
        {"passed_after_a_stale_eacces", 0, EACCES, open},
        {"refused_eacces", -1, EACCES, refused},
        {"refused_eperm", -1, EPERM, refused},
        {"read_only_file_system", -1, EROFS, open},
        {"io_error", -1, EIO, open},
    };
    for (const auto &look : looks) {
        SCOPED_TRACE(look.name);
        access_result = look.result;
        access_errno = look.error;
        access_armed = true;
        int count = -1;
        const std::string shown = listed(&count);
        access_armed = false;
        EXPECT_EQ(shown, look.shown);
        EXPECT_EQ(count, 1);
    }
    EXPECT_EQ(unlink(device.c_str()), 0);
}

// The latency timer of a line, from the entry of its character device:
// made here for a pseudo-terminal's numbers, as sysfs makes one for a
// real terminal.
struct TimerCase {
    const char *name;
    const char *bus;     // the device's subsystem; "" for no device at all
    const char *latency; // its latency_timer file; null for none
    int timer;
};

TEST(AdapterTimer, FollowsTheBusAndTheDriversTimer)
{
    const TimerCase cases[] = {
        {"ftdi at its default", "usb-serial", "16", 16},
        {"ftdi at low latency", "usb-serial", "1", 1},
        {"ftdi with an unreadable timer", "usb-serial", "x", -1},
        {"usb-serial without a timer", "usb-serial", nullptr, -1},
        {"cdc-acm", "usb", nullptr, -1},
        {"8250 on the platform", "platform", nullptr, 0},
        {"8250 behind serial-base", "serial-base", nullptr, 0},
        {"PL011", "amba", nullptr, 0},
        {"no device behind the entry", "", nullptr, 0},
    };
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct stat st;
    ASSERT_EQ(fstat(slave, &st), 0);
    const std::string entry =
        "dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    {
        SysfsTree tree(TEST_SYSFS_ROOT);
        EXPECT_EQ(posix_adapter_timer_ms(slave), 0) << "no entry: a pseudo-terminal";
    }
    for (const TimerCase &c : cases) {
        SCOPED_TRACE(c.name);
        SysfsTree tree(TEST_SYSFS_ROOT);
        tree.folder("devices/line/tty/ttyX");
        tree.link(entry, "devices/line/tty/ttyX");
        if (c.bus[0] != '\0') {
            tree.folder(std::string("bus/") + c.bus);
            tree.link("devices/line/tty/ttyX/device", "devices/line");
            tree.link("devices/line/subsystem", std::string("bus/") + c.bus);
        }
        if (c.latency != nullptr)
            tree.write("devices/line/latency_timer", c.latency);
        EXPECT_EQ(posix_adapter_timer_ms(slave), c.timer);
    }
    EXPECT_EQ(posix_adapter_timer_ms(-1), -1) << "no descriptor";
    close(slave);
    close(master);
}

} // namespace
