// cardemu: serves a local folder as the card of an sd-server over a
// pseudo-terminal or a serial device.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card_server.h"
#include "line.h"
#include "options.h"

using namespace cardemu;

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

sigset_t waiting_mask; // the signal mask while blocked in ppoll

// Stop signals are blocked except inside ppoll, so that one arriving
// between checks is never lost.
bool install_signals()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(s, &action, nullptr) != 0)
            return false;
        sigaddset(&blocked, s);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return sigprocmask(SIG_BLOCK, &blocked, &waiting_mask) == 0;
}

// Waits for events on fd for up to ms (forever when negative); false when a
// stop signal came or the line failed.
bool wait_for(int fd, short events, int ms)
{
    struct pollfd p = {fd, events, 0};
    struct timespec limit = {ms / 1000, (ms % 1000) * 1000000L};
    for (;;) {
        if (stop_requested)
            return false;
        int r = ppoll(&p, 1, ms < 0 ? nullptr : &limit, &waiting_mask);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL)))
            return false;
        return true;
    }
}

void pause_ms(int ms)
{
    struct pollfd none = {-1, 0, 0};
    struct timespec limit = {ms / 1000, (ms % 1000) * 1000000L};
    ppoll(&none, 1, &limit, &waiting_mask);
}

// Closing a pseudo-terminal master throws away what its slave has not read
// yet; a hangup fault waits (boundedly) for the client to take the bytes.
void wait_until_read(const Line &line)
{
    if (!line.slave.valid())
        return;
    pause_ms(50); // written bytes reach the slave's queue a moment later
    for (int i = 0; i < 200 && !stop_requested; i++) {
        int waiting = 0;
        if (ioctl(line.slave.get(), FIONREAD, &waiting) != 0 || waiting == 0)
            return;
        pause_ms(10);
    }
}

bool send_bytes(int fd, const std::string &bytes, int slow_ms)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (slow_ms > 0)
            pause_ms(slow_ms);
        if (stop_requested)
            return false;
        std::size_t chunk = slow_ms > 0 ? 1 : bytes.size() - done;
        ssize_t n = write(fd, bytes.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (!wait_for(fd, POLLOUT, -1))
            return false;
    }
    return true;
}

class Transcript {
public:
    bool open(const std::string &path)
    {
        if (path.empty())
            return true;
        file_ = std::fopen(path.c_str(), "w");
        if (file_ != nullptr)
            std::setvbuf(file_, nullptr, _IOLBF, 0);
        return file_ != nullptr;
    }
    ~Transcript()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    void line(char mark, const std::string &text)
    {
        if (file_ != nullptr)
            std::fprintf(file_, "%c %s\n", mark, text.c_str());
    }

private:
    std::FILE *file_ = nullptr;
};

// The link to the line, removed at exit if it still points to the line.
class Link {
public:
    std::string make(const std::string &path, const std::string &target)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                return path + " exists and is not a link";
            unlink(path.c_str()); // a stale link from an earlier run
        }
        if (symlink(target.c_str(), path.c_str()) != 0)
            return path + ": " + std::strerror(errno);
        path_ = path;
        target_ = target;
        return {};
    }
    void remove()
    {
        if (path_.empty())
            return;
        char points_to[512];
        ssize_t n = readlink(path_.c_str(), points_to, sizeof points_to - 1);
        if (n >= 0 && std::string(points_to, static_cast<std::size_t>(n)) == target_)
            unlink(path_.c_str());
        path_.clear();
    }
    ~Link() { remove(); }

private:
    std::string path_;
    std::string target_;
};

class Session {
public:
    Session(const Faults &faults, const CardFolder &card, Line &line, Transcript &log)
        : faults_(faults), line_(line), log_(log), server_(card)
    {
    }

    bool hung_up() const { return hung_up_; }

    // Serves until a stop signal (true) or a line failure or hangup fault.
    bool serve()
    {
        unsigned char chunk[4096];
        while (wait_for(line_.fd.get(), POLLIN, -1)) {
            ssize_t n = read(line_.fd.get(), chunk, sizeof chunk);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                std::fprintf(stderr, "cardemu: %s: line closed\n", line_.name.c_str());
                return false;
            }
            for (ssize_t i = 0; i < n; i++)
                if (auto request = parser_.feed(chunk[i]))
                    if (!answer(*request))
                        return false;
        }
        return stop_requested != 0;
    }

private:
    bool answer(const Request &request)
    {
        long n = ++requests_;
        log_.line('>', escape(request.raw));
        if (silent_ || (faults_.silent_from > 0 && n >= faults_.silent_from)) {
            log_.line('#', "silent");
            return true;
        }
        Answer answer = faults_.fail.count(n) ? Answer{false, "injected failure"}
                                              : server_.handle(request);
        std::string bytes = answer_bytes(faults_, n, answer);
        if (n == faults_.hangup_at) {
            bytes.resize(bytes.size() / 2 > 0 ? bytes.size() / 2 : 1);
            send_bytes(line_.fd.get(), bytes, faults_.slow_ms);
            wait_until_read(line_);
            log_.line('<', escape(bytes));
            log_.line('#', "hung up");
            hung_up_ = true;
            return false;
        }
        if (n == faults_.stall_at) {
            bytes.resize(bytes.size() / 2 > 0 ? bytes.size() / 2 : 1);
            silent_ = true;
        }
        log_.line('<', escape(bytes));
        return send_bytes(line_.fd.get(), bytes, faults_.slow_ms);
    }

    const Faults &faults_;
    Line &line_;
    Transcript &log_;
    CardServer server_;
    RequestParser parser_;
    long requests_ = 0;
    bool hung_up_ = false;
    bool silent_ = false; // stalled: nothing more is answered
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "cardemu: %s\n%s", error.c_str(), kUsage);
        return 1;
    }
    CardFolder card(options.folder);
    if (!card.error().empty()) {
        std::fprintf(stderr, "cardemu: %s\n", card.error().c_str());
        return 1;
    }
    Line line = options.device.empty() ? open_pseudo_terminal()
                                       : open_device(options.device, options.baud);
    Transcript log;
    Link link;
    if (line.error.empty() && !log.open(options.log))
        line.error = options.log + ": " + std::strerror(errno);
    if (line.error.empty() && !options.link.empty())
        line.error = link.make(options.link, line.name);
    if (line.error.empty() && !install_signals())
        line.error = std::string("signals: ") + std::strerror(errno);
    if (!line.error.empty()) {
        std::fprintf(stderr, "cardemu: %s\n", line.error.c_str());
        return 1;
    }
    std::printf("%s\n", line.name.c_str());
    std::fflush(stdout);
    Session session(options.faults, card, line, log);
    bool stopped = session.serve();
    link.remove();
    return stopped || session.hung_up() ? 0 : 1;
}
