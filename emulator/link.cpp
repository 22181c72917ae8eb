// SPDX-License-Identifier: MIT
#include "link.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cardemu {

namespace {

std::string link_target(const std::string &path)
{
    char points_to[4096];
    ssize_t n = readlink(path.c_str(), points_to, sizeof points_to - 1);
    return n < 0 ? std::string("?") : std::string(points_to, static_cast<std::size_t>(n));
}

std::string pid_file(const std::string &path) { return path + ".pid"; }

// What a pid file says: "PID\nTARGET\n", or "" for an empty one; the
// caller tells a file of another kind by its not parsing.
bool parse_pid_file(const std::string &text, std::string *target)
{
    std::size_t end = text.find('\n');
    if (text.empty())
        return true;
    if (end == std::string::npos || end == 0 || text.find_first_not_of("0123456789") != end ||
        text.back() != '\n')
        return false;
    *target = text.substr(end + 1, text.size() - end - 2);
    return target->find('\n') == std::string::npos;
}

std::string read_all(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// A link left by a cardemu that has gone is replaced, even when its line's
// number now belongs to an unrelated terminal.
Status replace_link(const std::string &path, const std::string &target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return {path + " exists and is not a link"};
        if (unlink(path.c_str()) != 0)
            return {path + ": " + std::strerror(errno)};
    }
    if (symlink(target.c_str(), path.c_str()) != 0)
        return {path + ": " + std::strerror(errno)};
    return Status{};
}

// The line another running cardemu serves, as its pid file names it once
// it has written it (just after taking the lock).
std::string served_by_other(int fd, const std::string &path)
{
    // Up to 5 s: on a loaded machine the other may take a while to get
    // from its lock to its write.
    for (int look = 0; look < 500; look++) {
        std::string target;
        if (parse_pid_file(read_all(fd), &target) && !target.empty())
            return target;
        usleep(10000);
    }
    return link_target(path);
}

// The pid file of path, locked: created here, or left by a cardemu that
// has gone.  Never opened through a link.
Result<Fd> lock_pid_file(const std::string &path)
{
    const std::string file = pid_file(path);
    for (;;) {
        Fd pid(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!pid.valid())
            return {Fd(), file + ": " + std::strerror(errno)};
        struct stat held, named;
        if (fstat(pid.get(), &held) != 0 || !S_ISREG(held.st_mode))
            return {Fd(), file + " exists and is not a file"};
        if (flock(pid.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return {Fd(), file + ": " + std::strerror(errno)};
            // Taking over another emulator's link would leave that one
            // serving nothing, and its exit would remove ours.
            return {Fd(), path + " is the line of another running cardemu (" +
                              served_by_other(pid.get(), path) +
                              "); stop that one, or give another --link"};
        }
        // Locked just as its maker removed it on the way out: a file no
        // longer there locks nothing.
        if (stat(file.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            return {std::move(pid), {}};
    }
}

} // namespace

Status Link::make(const std::string &path, const std::string &target)
{
    Result<Fd> locked = lock_pid_file(path);
    if (!locked.ok())
        return {locked.error};
    Fd pid = std::move(locked.value);
    const std::string file = pid_file(path);
    std::string left;
    if (!parse_pid_file(read_all(pid.get()), &left))
        return {file + " exists and is not a cardemu pid file"};
    Status made = replace_link(path, target);
    if (!made.ok()) {
        unlink(file.c_str()); // ours, or a gone cardemu's
        return made;
    }
    path_ = path;
    target_ = target;
    const std::string text = std::to_string(getpid()) + "\n" + target + "\n";
    if (ftruncate(pid.get(), 0) != 0 ||
        pwrite(pid.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return {file + ": " + std::strerror(errno)};
    pid_file_ = std::move(pid);
    return Status{};
}

void Link::remove()
{
    if (path_.empty())
        return;
    if (link_target(path_) == target_)
        unlink(path_.c_str());
    if (pid_file_.valid())
        unlink(pid_file(path_).c_str());
    pid_file_ = Fd();
    path_.clear();
}

} // namespace cardemu
