// SPDX-License-Identifier: MIT
#include "emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "read_for.h"

// Starts cardemu, learns from its first output line which device it serves, and gives tests a raw
// client that talks to such a device byte by byte. The constructor blocks for up to five seconds
// on that line; when none comes, both announced_ and slave_ stay empty. On the client side,
// answer() builds on read_byte(), whose -1 marks a timeout or a failed read.
Emulator::Emulator(const std::string &folder, const std::string &link,
                   const std::vector<std::string> &options)
{
    std::vector<std::string> argv = {CARDEMU_PATH, "--link", link};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(folder);
    process_ = std::make_unique<BackgroundProcess>(argv);
    announced_ = process_->read_line(5000);
    slave_ = first_word(announced_);
}

LineClient::LineClient(const std::string &device)
{
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    struct termios tio;
    // In a terminal's usual mode a received carriage return becomes a newline, and answer() would
    // never see its header end.
    if (tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
}

LineClient::~LineClient()
{
    if (fd_ >= 0)
        close(fd_);
}

void LineClient::send(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

int LineClient::read_byte(int timeout_ms)
{
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return -1;
    // Unsigned, so that byte 0xFF comes back as 255 and not as the -1 of a timeout.
    unsigned char c;
    return read(fd_, &c, 1) == 1 ? c : -1;
}

std::string LineClient::answer(int timeout_ms)
{
    std::string got;
    int c;
    while ((c = read_byte(timeout_ms)) >= 0) {
        got += static_cast<char>(c);
        if (c == '\r')
            break;
    }
    if (c < 0)
        return got;
    // Every digit of the header goes into the payload length: "AP 12\r" gives 12, and a header
    // without digits gives 0.
    std::size_t count = 0;
    for (char d : got)
        if (d >= '0' && d <= '9')
            count = count * 10 + static_cast<std::size_t>(d - '0');
    // The time limit applies to each byte, so a slow answer may take longer in total.
    for (std::size_t i = 0; i < count && (c = read_byte(timeout_ms)) >= 0; i++)
        got += static_cast<char>(c);
    return got;
}

std::string LineClient::read_for(int ms) { return ::read_for(fd_, ms); }
