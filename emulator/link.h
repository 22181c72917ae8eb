// SPDX-License-Identifier: MIT
// The symbolic link of --link: made at start, removed at exit if it still
// points to the line.  Beside it, PATH.pid names the cardemu that made it
// and the line it points to; that cardemu holds a lock on it for its life,
// so that a link is refused exactly while its maker runs, and of two
// cardemus started at once on one link one serves and the other is refused.
#pragma once

#include <string>

#include "fd.h"
#include "result.h"

namespace cardemu {

class Link {
public:
    // Makes path point to target, replacing a symbolic link there unless
    // the cardemu that made it still runs.
    Status make(const std::string &path, const std::string &target);
    void remove();
    ~Link() { remove(); }

private:
    std::string path_;
    std::string target_;
    Fd pid_file_; // locked while this cardemu serves the link
};

} // namespace cardemu
