// SPDX-License-Identifier: MIT
// A small Linux guest under QEMU (TCG), booted from the installed Debian
// kernel with an initramfs of busybox, the USB serial modules and the
// statically linked programs.  Its console runs one command at a time; its
// three serial lines are an emulated FTDI adapter (ttyUSB0, port 1) and two
// 16550s behind the 8250 driver (ttyS1, port 18, on the ISA bus, and ttyS2,
// port 19, on PCI, whose host side is paced at a low rate).  A third ISA
// port would share its edge-triggered interrupt with the console's, and
// lost interrupts would hang the console.
#pragma once

#include <memory>
#include <string>

#include "process.h"

struct GuestResult {
    int status = -1;
    std::string out;
    std::string err;
    bool answered = false; // false when the guest gave no answer in time
};

class Guest {
public:
    // Boots with the adapter's chardev on usb_line, ttyS1's on uart_line and
    // ttyS2's on slow_line.
    // ok() tells whether it came up; error() why not.
    Guest(const std::string &kernel, const std::string &initramfs, const std::string &usb_line,
          const std::string &uart_line, const std::string &slow_line, const std::string &scratch);
    ~Guest();
    Guest(const Guest &) = delete;
    Guest &operator=(const Guest &) = delete;

    bool ok() const { return console_ >= 0 && error_.empty(); }
    const std::string &error() const { return error_; }

    // Runs a shell command line in the guest; its output comes back exact.
    GuestResult run(const std::string &command, int timeout_ms = 120000);
    // A file of the guest, or "" when it cannot be read.
    std::string read_file(const std::string &path);
    // One command on the QEMU monitor, such as "device_del usbser0".
    bool monitor(const std::string &command);

private:
    bool wait_for_console(const std::string &socket_path);
    bool read_until(const std::string &marker, int timeout_ms);

    std::unique_ptr<BackgroundProcess> qemu_;
    std::string monitor_path_;
    int console_ = -1;
    std::string received_;
    std::string error_;
    int next_id_ = 0;
};
