#include "link.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace cardemu {

namespace {

std::string link_target(const std::string &path)
{
    char points_to[512];
    ssize_t n = readlink(path.c_str(), points_to, sizeof points_to - 1);
    return n < 0 ? std::string("?") : std::string(points_to, static_cast<std::size_t>(n));
}

} // namespace

Status Link::make(const std::string &path, const std::string &target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return {path + " exists and is not a link"};
        // A link to a line that still exists is another emulator's: taking
        // it over would leave that one serving nothing, and its exit would
        // remove ours.  A pseudo-terminal goes with the emulator that made
        // it, so a link left by a crash points nowhere and is replaced.
        struct stat line;
        if (stat(path.c_str(), &line) == 0)
            return {path + " is the line of another running cardemu (" + link_target(path) +
                    "); stop that one, or give another --link"};
        if (unlink(path.c_str()) != 0)
            return {path + ": " + std::strerror(errno)};
    }
    if (symlink(target.c_str(), path.c_str()) != 0)
        return {path + ": " + std::strerror(errno)};
    path_ = path;
    target_ = target;
    return Status{};
}

void Link::remove()
{
    if (path_.empty())
        return;
    if (link_target(path_) == target_)
        unlink(path_.c_str());
    path_.clear();
}

} // namespace cardemu
