// Command line of cardemu.
#pragma once

#include <string>

#include "faults.h"
#include "result.h"

namespace cardemu {

struct Options {
    std::string folder;
    std::string link;   // symbolic link to the line, made at start, removed at exit
    std::string device; // serve this serial device instead of a pseudo-terminal
    int baud = 115200;
    std::string log; // transcript of requests and answers
    Faults faults;
};

extern const char kUsage[];

// The options of argv, or why the command line is bad.
Result<Options> parse_options(int argc, char **argv);

} // namespace cardemu
