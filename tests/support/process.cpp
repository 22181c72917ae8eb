// SPDX-License-Identifier: MIT
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds until deadline, rounded down and never below 0, because poll takes a negative
// timeout as a wait without end.
int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd, int *out, int *err)
{
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of the programs started; the copies dup2 makes on
    // 1 and 2 in the child do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = start_child(argv, cwd, out_pipe[1], err_pipe[1]);
    // The parent must give up its write ends, or the read ends would not reach end of file even
    // after the child has gone.
    close(out_pipe[1]);
    close(err_pipe[1]);
    *out = out_pipe[0];
    *err = err_pipe[0];
    // drain reads until nothing is left, so on a blocking pipe it would hang as soon as the pipe
    // was empty.
    fcntl(*out, F_SETFL, O_NONBLOCK);
    fcntl(*err, F_SETFL, O_NONBLOCK);
    return pid;
}

// Reads what is there; false at end of file.
bool drain(int fd, std::string *into)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into->append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // An empty pipe or an interrupted read means more may come, so the caller polls again; end
        // of file and other errors both count as the end.
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Folds a wait status into one number as shells do: exit 3 gives 3, death by SIGKILL (9) gives
// 137.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

} // namespace

pid_t start_child(const std::vector<std::string> &argv, const std::string &cwd, int out_fd,
                  int err_fd)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // As from an interactive shell: the stop signals at their default
    // actions and none blocked, whatever the test runner left (a shell
    // script's background job ignores SIGINT and SIGQUIT).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        std::signal(sig, SIG_DFL);
    // The signal mask survives exec, so it has to be cleared here, before the program starts.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // With out_fd -1, as run_on_terminal passes when only standard error is shown, dup2 fails and
    // standard output stays the inherited one.
    dup2(out_fd, 1);
    if (err_fd >= 0)
        dup2(err_fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // In the child, failures end with _exit, which skips the exit handlers and stdio buffers
    // copied from the test program. Status 126 means the folder could not be entered, 127 that the
    // program could not be run.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    // These pointers refer to the strings in argv, which stay alive until execvp replaces the
    // process; the list must end with a null pointer.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

int reap_child(pid_t pid, int timeout_ms, const std::function<void()> &meanwhile)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (ms_left(deadline) == 0) {
            // SIGKILL cannot be caught or ignored, so the wait that follows it can do without a
            // time limit.
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            break;
        }
        if (meanwhile)
            meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return decode(raw);
}

TerminalRun run_on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                            int stream, int timeout_ms)
{
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    struct termios raw;
    // In raw mode the terminal passes output through unchanged; otherwise it could turn each "\n"
    // into "\r\n" before the test sees it.
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        (void)tcsetattr(slave, TCSANOW, &raw);
    }
    const bool both = stream == kBothStreams;
    pid_t pid = start_child(argv, cwd, both || stream == STDOUT_FILENO ? slave : -1,
                            both || stream == STDERR_FILENO ? slave : -1);
    // With this copy closed, only the child's side holds the slave, so the master's read fails
    // once that side is closed and the loop below ends.
    close(slave);
    if (pid < 0) {
        close(master);
        return run;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[4096];
    while (ms_left(deadline) > 0) {
        struct pollfd pf = {master, POLLIN, 0};
        // Waits at most 100 ms at a time so that the deadline is looked at again even when the
        // program shows nothing.
        if (poll(&pf, 1, 100) <= 0)
            continue;
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            break; // EIO once the program has closed its end
        run.shown.append(chunk, static_cast<std::size_t>(n));
    }
    // Its end of the terminal is closed: it has ended, or is about to.
    run.status = reap_child(pid, 5000);
    close(master);
    return run;
}

ProcessResult run_process(const std::vector<std::string> &argv, int timeout_ms,
                          const std::string &cwd)
{
    ProcessResult result;
    int out = -1, err = -1;
    pid_t pid = spawn(argv, cwd, &out, &err);
    if (pid < 0)
        return result;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool out_open = true, err_open = true;
    while ((out_open || err_open) && ms_left(deadline) > 0) {
        // poll skips a negative descriptor; a stream already at its end would otherwise report a
        // hang-up at once each time and keep the loop spinning.
        struct pollfd p[2] = {{out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}};
        poll(p, 2, ms_left(deadline));
        if (out_open)
            out_open = drain(out, &result.out);
        if (err_open)
            err_open = drain(err, &result.err);
    }
    // A stream still open here means the loop ended on the deadline, not at the end of the output.
    if (out_open || err_open) {
        result.timed_out = true;
        kill(pid, SIGKILL);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = decode(raw);
    close(out);
    close(err);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::string &cwd)
{
    pid_ = spawn(argv, cwd, &out_, &err_);
}

void BackgroundProcess::signal(int sig)
{
    // Once the child has been reaped its pid may belong to another process, so only a running one
    // is signalled.
    if (running())
        kill(pid_, sig);
}

BackgroundProcess::~BackgroundProcess()
{
    // Stopping comes before closing the pipes: a child still writing to a pipe without a reader
    // would get SIGPIPE.
    stop();
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

std::string BackgroundProcess::read_line_of(int fd, std::string *buffer, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before any wait, since one read may bring several lines: from
        // "a\nb\n" this call returns "a" and leaves "b\n" for the next.
        auto end = buffer->find('\n');
        if (end != std::string::npos) {
            std::string line = buffer->substr(0, end);
            buffer->erase(0, end + 1);
            return line;
        }
        if (ms_left(deadline) == 0)
            return {};
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, ms_left(deadline));
        // At end of file an unfinished last line is not returned; it stays in the buffer, where
        // out() or err() can still fetch it.
        if (!drain(fd, buffer) && buffer->find('\n') == std::string::npos)
            return {};
    }
}

std::string BackgroundProcess::read_line(int timeout_ms)
{
    return read_line_of(out_, &out_buffer_, timeout_ms);
}

std::string BackgroundProcess::read_err_line(int timeout_ms)
{
    return read_line_of(err_, &err_buffer_, timeout_ms);
}

std::string BackgroundProcess::out()
{
    drain(out_, &out_buffer_);
    std::string text;
    // The swap empties the buffer, so text handed out once is not given again.
    text.swap(out_buffer_);
    return text;
}

std::string BackgroundProcess::err()
{
    std::string text;
    text.swap(err_buffer_);
    drain(err_, &text);
    return text;
}

bool BackgroundProcess::reap(int timeout_ms)
{
    // A process that never started or was already reaped has nothing to wait for; a stored status
    // of 0 or more marks the second case.
    if (pid_ <= 0 || status_ >= 0)
        return true;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int raw = 0;
        pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = decode(raw);
            return true;
        }
        if (r < 0 || ms_left(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool BackgroundProcess::wait_exit(int timeout_ms) { return reap(timeout_ms); }

int BackgroundProcess::stop(int timeout_ms)
{
    if (pid_ <= 0)
        return -1;
    // An ended process is not signalled again, so a repeated call, such as the destructor's, just
    // returns the stored status. Each of the two waits has the full timeout_ms, so the default
    // 5000 allows up to about 10 seconds.
    if (status_ < 0) {
        kill(pid_, SIGTERM);
        if (!reap(timeout_ms)) {
            kill(pid_, SIGKILL);
            reap(timeout_ms);
        }
    }
    return status_;
}
