// SPDX-License-Identifier: MIT
// cardemu started for a test and stopped with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process.h"

// The device of cardemu's first line, which a hint for the user follows.
inline std::string first_word(const std::string &line) { return line.substr(0, line.find(' ')); }

class Emulator {
public:
    // Serves folder with a link at link; options go before the folder.
    Emulator(const std::string &folder, const std::string &link,
             const std::vector<std::string> &options = {});

    // The pseudo-terminal it serves, "" when it did not start.
    const std::string &slave() const { return slave_; }
    // Its first line whole.
    const std::string &announced() const { return announced_; }
    int stop() { return process_->stop(); }
    bool wait_exit(int ms) { return process_->wait_exit(ms); }
    std::string err() { return process_->err(); }

private:
    std::unique_ptr<BackgroundProcess> process_;
    std::string announced_;
    std::string slave_;
};

// A raw client end of the emulator's line, for talking to it directly.
class LineClient {
public:
    explicit LineClient(const std::string &device);
    ~LineClient();
    bool ok() const { return fd_ >= 0; }
    void send(const std::string &bytes);
    // One whole answer (header and payload); what arrived when time ran out.
    std::string answer(int timeout_ms = 5000);
    // Whatever arrives within ms.
    std::string read_for(int ms);
    int fd() const { return fd_; }

private:
    int read_byte(int timeout_ms);
    int fd_ = -1;
};
