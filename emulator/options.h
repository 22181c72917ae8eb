// SPDX-License-Identifier: MIT
// Command line of cardemu.  Every option is one row of a table, which gives
// the usage, the long options and the parsing.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// What an option's value is, which decides how it is read.
enum class Kind {
    Path,    // taken as it is
    Bytes,   // with \r \n \t \\ \xHH escapes
    Number,  // a number above 0
    Numbers, // a number above 0; the option may be repeated
    Count,   // N=DIGITS
    Delay,   // N=MS; the option may be repeated
    Surplus, // N=K; the option may be repeated
    Flip,    // N=POS, POS from 0; the option may be repeated
};

// Where an option's value goes: set reads value into options ("" or why
// the value is bad), show gives the field as text (for tests and logs).
struct Field {
    Kind kind;
    std::function<std::string(Options &, const char *value)> set;
    std::function<std::string(const Options &)> show;
};

struct OptionRow {
    const char *name;  // without the leading "--"
    const char *value; // the value as the usage names it
    const char *help;  // a line end starts a line under the first
    bool fault;        // listed under the faults
    Field field;
};

extern const std::vector<OptionRow> kOptionRows;

// The whole usage text, the table's rows included.
std::string usage();

// The options of argv, or why the command line is bad.
Result<Options> parse_options(int argc, char **argv);

} // namespace cardemu
