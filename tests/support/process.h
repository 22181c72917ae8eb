// SPDX-License-Identifier: MIT
// Child processes for the whole-program tests: every wait is bounded and
// every process started is stopped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timed_out = false; // killed after the time limit
};

// Starts argv in cwd (when given) with the stop signals at their defaults,
// standard input on /dev/null, standard output on out_fd and standard error
// on err_fd (-1: this process's own); its pid, -1 when fork failed.
pid_t start_child(const std::vector<std::string> &argv, const std::string &cwd, int out_fd,
                  int err_fd);

// Waits up to timeout_ms for a child of start_child to end, calling
// meanwhile (when given) between looks, and kills it after that; its exit
// status (128 + signal when killed).
int reap_child(pid_t pid, int timeout_ms, const std::function<void()> &meanwhile = {});

// What a program showed on a terminal: one of its standard streams
// (STDOUT_FILENO or STDERR_FILENO) on a pseudo-terminal in raw mode, the
// other this process's own, or both there (kBothStreams), as a user sees
// them; and its exit status (-1 when it could not be run).
inline constexpr int kBothStreams = -2;
struct TerminalRun {
    int status = -1;
    std::string shown;
};
TerminalRun run_on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                            int stream, int timeout_ms);

// Runs argv to its end in cwd (when given), killing it after timeout_ms.
ProcessResult run_process(const std::vector<std::string> &argv, int timeout_ms,
                          const std::string &cwd = {});

// A process that runs while the test does; stopped with SIGTERM (SIGKILL
// after a bound) when stop() is called or the object goes.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string> &argv, const std::string &cwd = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    // One line of its standard output, without the line end; "" on timeout.
    std::string read_line(int timeout_ms);
    // The same of its standard error; err() then gives what follows.
    std::string read_err_line(int timeout_ms);
    // Standard output not yet read, and standard error so far.
    std::string out();
    std::string err();
    // Waits up to timeout_ms for the process to end by itself.
    bool wait_exit(int timeout_ms);
    // Sends it signal number sig.
    void signal(int sig);
    // Its exit status once it has ended (128 + signal when killed), else -1.
    int status() const { return status_; }
    // Stops it and returns its exit status (128 + signal when killed).
    int stop(int timeout_ms = 5000);
    bool running() const { return pid_ > 0 && status_ < 0; }
    pid_t pid() const { return pid_; }

private:
    bool reap(int timeout_ms);
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
    std::string read_line_of(int fd, std::string *buffer, int timeout_ms);
};
