// SPDX-License-Identifier: MIT
#include "link.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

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

// The cardemu a pid file names, and the line it made the link to.
struct Maker {
    pid_t pid = 0;
    std::string target;
};

Maker maker_of(const std::string &path)
{
    Maker maker;
    std::ifstream in(pid_file(path));
    long pid = 0;
    if (in >> pid && in.get() == '\n' && std::getline(in, maker.target))
        maker.pid = static_cast<pid_t>(pid);
    return maker;
}

// A process number is reused once its process is gone: only a running
// process whose name is cardemu counts.
bool cardemu_running(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "cardemu";
}

// Written whole under another name and then renamed, so that a reader
// never finds half of it.
Status write_pid_file(const std::string &path, const std::string &target)
{
    const std::string file = pid_file(path);
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << getpid() << '\n' << target << '\n';
        out.flush();
        if (!out)
            return {part + ": " + std::strerror(errno)};
    }
    if (std::rename(part.c_str(), file.c_str()) != 0)
        return {file + ": " + std::strerror(errno)};
    return Status{};
}

} // namespace

Status Link::make(const std::string &path, const std::string &target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return {path + " exists and is not a link"};
        // Taking over another emulator's link would leave that one serving
        // nothing, and its exit would remove ours.  A link left by a killed
        // cardemu is replaced, even when its line's number now belongs to
        // an unrelated terminal.
        Maker maker = maker_of(path);
        if (cardemu_running(maker.pid) && maker.target == link_target(path))
            return {path + " is the line of another running cardemu (" + link_target(path) +
                    "); stop that one, or give another --link"};
        if (unlink(path.c_str()) != 0)
            return {path + ": " + std::strerror(errno)};
    }
    if (symlink(target.c_str(), path.c_str()) != 0)
        return {path + ": " + std::strerror(errno)};
    path_ = path;
    target_ = target;
    return write_pid_file(path, target);
}

void Link::remove()
{
    if (path_.empty())
        return;
    if (link_target(path_) == target_)
        unlink(path_.c_str());
    if (maker_of(path_).pid == getpid())
        unlink(pid_file(path_).c_str());
    path_.clear();
}

} // namespace cardemu
