#include "link.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace cardemu {

std::string Link::make(const std::string &path, const std::string &target)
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

void Link::remove()
{
    if (path_.empty())
        return;
    char points_to[512];
    ssize_t n = readlink(path_.c_str(), points_to, sizeof points_to - 1);
    if (n >= 0 && std::string(points_to, static_cast<std::size_t>(n)) == target_)
        unlink(path_.c_str());
    path_.clear();
}

} // namespace cardemu
