// The symbolic link of --link: made at start, removed at exit if it still
// points to the line.
#pragma once

#include <string>

#include "result.h"

namespace cardemu {

class Link {
public:
    // Makes path point to target, replacing a stale symbolic link there (one
    // whose line is gone); refuses a link whose line still exists.
    Status make(const std::string &path, const std::string &target);
    void remove();
    ~Link() { remove(); }

private:
    std::string path_;
    std::string target_;
};

} // namespace cardemu
