// SPDX-License-Identifier: MIT
// The symbolic link of --link: made at start, removed at exit if it still
// points to the line.  Beside it, PATH.pid names the cardemu that made it
// and the line it points to, so that a link is only refused while that
// cardemu still runs.
#pragma once

#include <string>

#include "result.h"

namespace cardemu {

class Link {
public:
    // Makes path point to target, replacing a symbolic link there unless
    // the cardemu that made it still runs and still serves it.
    Status make(const std::string &path, const std::string &target);
    void remove();
    ~Link() { remove(); }

private:
    std::string path_;
    std::string target_;
};

} // namespace cardemu
