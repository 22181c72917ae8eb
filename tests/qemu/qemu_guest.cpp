// SPDX-License-Identifier: MIT
#include "qemu_guest.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBootLimitMs = 180000;

int connect_unix(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return -1;
    }
    path.copy(address.sun_path, path.size());
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t occurrences(const std::string &text, const std::string &marker)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1))
        n++;
    return n;
}

// Reads from fd into *received until marker stands there `times` times;
// false when time runs out or fd ends first.
bool read_until_seen(int fd, std::string *received, const std::string &marker, std::size_t times,
                     int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (occurrences(*received, marker) < times) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        received->append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

std::string from_hex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The text after "tag " on the line that starts with it, from `from` on.
std::string field(const std::string &text, const std::string &tag, std::size_t from)
{
    std::size_t at = text.find(tag + " ", from);
    if (at == std::string::npos)
        return {};
    at += tag.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

Guest::Guest(const std::string &kernel, const std::string &initramfs, const std::string &usb_line,
             const std::string &uart_line, const std::string &slow_line, const std::string &scratch)
{
    const std::string console_path = scratch + "/console.sock";
    monitor_path_ = scratch + "/monitor.sock";
    // TCG: KVM is offered on the test machines but hangs at boot.  The
    // console socket waits for us, so nothing the guest prints is lost.
    // Laid out by hand.
    // clang-format off
    qemu_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "256", "-nographic",
        "-no-reboot", "-kernel", kernel, "-initrd", initramfs, "-append",
        "console=ttyS0 quiet panic=-1", "-chardev",
        "socket,id=console,path=" + console_path + ",server=on,wait=on", "-serial",
        "chardev:console", "-chardev", "serial,id=uart,path=" + uart_line, "-serial",
        "chardev:uart", "-chardev", "serial,id=slow,path=" + slow_line, "-device",
        "pci-serial,chardev=slow", "-device", "qemu-xhci,id=xhci", "-chardev",
        "serial,id=adapter,path=" + usb_line, "-device", "usb-serial,id=usbser0,chardev=adapter",
        "-monitor", "unix:" + monitor_path_ + ",server=on,wait=off"});
    // clang-format on
    if (!wait_for_console(console_path)) {
        error_ = "QEMU did not start: " + qemu_->err();
        return;
    }
    if (!read_until("@@READY\n", kBootLimitMs)) {
        error_ = "the guest did not come up; its console said:\n" + received_ + qemu_->err();
        return;
    }
    if (received_.find("@@FATAL") != std::string::npos)
        error_ = "the guest came up without its serial lines:\n" + received_;
    received_.clear();
}

Guest::~Guest()
{
    if (console_ >= 0)
        close(console_);
    qemu_->stop();
}

bool Guest::wait_for_console(const std::string &socket_path)
{
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && qemu_->running()) {
        console_ = connect_unix(socket_path);
        if (console_ >= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool Guest::read_until(const std::string &marker, int timeout_ms)
{
    return read_until_seen(console_, &received_, marker, 1, timeout_ms);
}

GuestResult Guest::run(const std::string &command, int timeout_ms)
{
    GuestResult result;
    if (!ok())
        return result;
    const std::string id = std::to_string(next_id_++);
    if (!send_all(console_, id + " " + command + "\n"))
        return result;
    const std::string end = "@@END " + id + "\n";
    if (!read_until(end, timeout_ms))
        return result;
    const std::string tag = "@@RESULT " + id;
    std::size_t begin = received_.find(tag + " ");
    if (begin == std::string::npos)
        return result;
    result.status = std::atoi(field(received_, tag, begin).c_str());
    result.out = from_hex(field(received_, "@@OUT", begin));
    result.err = from_hex(field(received_, "@@ERR", begin));
    result.answered = true;
    received_.erase(0, received_.find(end) + end.size());
    return result;
}

// Now and then, under load and after a break on another line, QEMU loses
// a command or its answer on the console; a read, which changes nothing,
// is asked once more.
std::string Guest::read_file(const std::string &path)
{
    GuestResult r = run("cat " + path);
    if (!r.answered)
        r = run("cat " + path);
    return r.status == 0 ? r.out : std::string();
}

bool Guest::monitor(const std::string &command)
{
    int fd = connect_unix(monitor_path_);
    if (fd < 0)
        return false;
    // The monitor greets with a prompt and prompts again once the command is
    // done; the command is only sure to have been taken by then.
    std::string said;
    bool taken = send_all(fd, command + "\n") && read_until_seen(fd, &said, "(qemu)", 2, 10000);
    close(fd);
    return taken;
}
