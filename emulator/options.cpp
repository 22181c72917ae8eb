// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <getopt.h>

#include "escapes.h"

namespace cardemu {

namespace {

// Leaves the whole judgement to strtol and its end pointer. *value is written even when the answer
// is false, so the setters below parse into a local and touch the options only after a true.
bool positive_number(const char *text, long *value)
{
    char *end;
    *value = std::strtol(text, &end, 10);
    // Three tests, each for its own bad input: with "" or "abc" nothing is read and end stays at
    // text; with "12x" end stops at the x; "0" and "-3" read whole but are not above 0.
    return end != text && *end == '\0' && *value > 0;
}

// Starts with a space because parse_options puts it straight after the option's name, giving
// "--fail takes a number above 0".
const char kNotANumber[] = " takes a number above 0";

// The member pointer is captured by value in both closures, so one function serves every plain
// text option and the field is looked up in whichever Options is passed in. It refuses no value; a
// repeated option overwrites the earlier one.
Field path(std::string Options::*member)
{
    return {Kind::Path,
            [member](Options &o, const char *value) {
                o.*member = value;
                return std::string();
            },
            [member](const Options &o) { return o.*member; }};
}

// The escapes are undone once, on the way in, so the field holds raw bytes. show hands back those
// raw bytes, not the text as typed; a caller that prints them has to escape them again.
Field bytes(std::string Faults::*member)
{
    return {Kind::Bytes,
            [member](Options &o, const char *value) {
                o.faults.*member = unescape(value);
                return std::string();
            },
            [member](const Options &o) { return o.faults.*member; }};
}

// A template so that Faults members of different number types share one parser. A refused value
// returns before the assignment and leaves the field as it was.
template <typename Number> Field number(Number Faults::*member)
{
    return {Kind::Number,
            [member](Options &o, const char *value) {
                long n = 0;
                if (!positive_number(value, &n))
                    return std::string(kNotANumber);
                o.faults.*member = static_cast<Number>(n);
                return std::string();
            },
            [member](const Options &o) { return std::to_string(o.faults.*member); }};
}

// Does the same as number(), but baud sits in Options itself, where a pointer to a Faults member
// cannot reach it.
Field rate()
{
    return {Kind::Number,
            [](Options &o, const char *value) {
                long n = 0;
                if (!positive_number(value, &n))
                    return std::string(kNotANumber);
                o.baud = static_cast<int>(n);
                return std::string();
            },
            [](const Options &o) { return std::to_string(o.baud); }};
}

// Each use of the option adds one number. The set drops duplicates and keeps ascending order, so
// --fail 7 --fail 3 --fail 7 is shown as "3,7". That shown form cannot be given back as one value:
// positive_number stops at the comma and refuses it.
Field numbers(std::set<long> Faults::*member)
{
    return {Kind::Numbers,
            [member](Options &o, const char *value) {
                long n = 0;
                if (!positive_number(value, &n))
                    return std::string(kNotANumber);
                (o.faults.*member).insert(n);
                return std::string();
            },
            [member](const Options &o) {
                std::string shown;
                for (long n : o.faults.*member)
                    shown += (shown.empty() ? "" : ",") + std::to_string(n);
                return shown;
            }};
}

// "N=REST" with N a number above 0: true with *n and *rest set.
bool numbered(const char *value, long *n, std::string *rest)
{
    // Splits at the first '=', so later ones stay in the rest. "3=12" gives 3 and "12"; "=12"
    // fails, having no number in front. "3=" succeeds with an empty rest, which each caller must
    // judge for itself.
    const char *equals = std::strchr(value, '=');
    if (equals == nullptr || !positive_number(std::string(value, equals).c_str(), n))
        return false;
    *rest = equals + 1;
    return true;
}

// A map of request numbers as "N=VALUE,N=VALUE".
template <typename Value> std::string shown_pairs(const std::map<long, Value> &pairs)
{
    std::string shown;
    for (const auto &[n, value] : pairs) {
        // Goes through a stream because Value is a string for --count and a number for the others;
        // std::to_string would not take both.
        std::ostringstream pair;
        pair << (shown.empty() ? "" : ",") << n << "=" << value;
        shown += pair.str();
    }
    return shown;
}

// N=DIGITS of --count.
Field forced_counts()
{
    return {Kind::Count,
            [](Options &o, const char *value) {
                long n = 0;
                std::string digits;
                // Only a character other than a digit is refused, so "4=" passes and stores an
                // empty text.
                if (!numbered(value, &n, &digits) ||
                    digits.find_first_not_of("0123456789") != std::string::npos)
                    return std::string(" takes N=DIGITS");
                // Kept as text, not as a number, so leading zeros and counts of any length stay
                // exactly as given. A second value for the same N replaces the first.
                o.faults.count[n] = digits;
                return std::string();
            },
            [](const Options &o) { return shown_pairs(o.faults.count); }};
}

// N=VALUE, both above 0, of --delay (N=MS) and --surplus (N=K).
template <typename Value>
Field numbered_values(Kind kind, std::map<long, Value> Faults::*member, const char *form)
{
    // form is captured as a bare pointer, so it must outlive the table; the string literals passed
    // in the rows do.
    return {kind,
            [member, form](Options &o, const char *value) {
                long n = 0;
                long given = 0;
                std::string rest;
                // The order matters: rest is filled only when numbered succeeds. "2=50" stores 50
                // under 2, while "2=0" and "2=" are refused by the second test.
                if (!numbered(value, &n, &rest) || !positive_number(rest.c_str(), &given))
                    return std::string(" takes ") + form;
                (o.faults.*member)[n] = static_cast<Value>(given);
                return std::string();
            },
            [member](const Options &o) { return shown_pairs(o.faults.*member); }};
}

// N=POS of --flip and --flip-in, POS counted from 0.
Field flips(std::map<long, long> Faults::*member)
{
    return {Kind::Flip,
            [member](Options &o, const char *value) {
                long n = 0;
                std::string rest;
                char *end = nullptr;
                // positive_number cannot serve here, since position 0 is valid. An empty rest has
                // to be caught first, because strtol would read it as 0 with nothing left over,
                // and the '-' test refuses "-0", which would also come out as 0. In all these
                // cases the position becomes -1 and end stays null.
                long position = numbered(value, &n, &rest) && !rest.empty() && rest[0] != '-'
                                    ? std::strtol(rest.c_str(), &end, 10)
                                    : -1;
                // The test on *end catches what strtol leaves unread: "4=x" yields position 0 but
                // stops at the x, and so is refused.
                if (position < 0 || end == nullptr || *end != '\0')
                    return std::string(" takes N=POS");
                (o.faults.*member)[n] = position;
                return std::string();
            },
            [member](const Options &o) { return shown_pairs(o.faults.*member); }};
}

const char kUsageHead[] =
    "usage: cardemu [options] FOLDER\n"
    "       cardemu --help | --version\n"
    "Serves FOLDER as the card of an sd-server on a new pseudo-terminal, whose\n"
    "path it prints on standard output, with a command that uses it.\n";

// "  --name VALUE" in a column of its own, then the help; the help's later
// lines line up under its first.
std::string usage_lines(const OptionRow &row)
{
    constexpr std::size_t kHelpColumn = 21;
    // Built first without padding, as its length decides how much follows: "  --link PATH" is 13
    // characters and gets 8 spaces to reach column 21.
    std::string lines = std::string("  --") + row.name + " " + row.value;
    // The comparison also guards the unsigned subtraction, which would wrap for a longer name and
    // value. Such a row gets a single space, so its help starts further right but never touches
    // the value.
    lines += std::string(lines.size() < kHelpColumn ? kHelpColumn - lines.size() : 1, ' ');
    for (const char *c = row.help; *c != '\0'; c++) {
        lines += *c;
        if (*c == '\n')
            lines += std::string(kHelpColumn, ' ');
    }
    return lines + "\n";
}

// The table's rows as getopt_long takes them: every option has a value, and
// its code is its row's index plus kFirstCode.
constexpr int kFirstCode = 1000;

// The codes start well above any character code, so none can be mistaken for the '?' that
// getopt_long returns on an error. The entries borrow their name pointers from kOptionRows.
std::vector<struct option> long_options()
{
    std::vector<struct option> options;
    int code = kFirstCode;
    // Codes are handed out in table order, which is what lets row_of turn one back into an index:
    // the first row gets 1000, the second 1001. The null flag makes getopt_long return the code
    // instead of storing it.
    for (const OptionRow &row : kOptionRows)
        options.push_back({row.name, required_argument, nullptr, code++});
    // getopt_long is given no length; this entry of zeros is where it stops.
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// Undoes the numbering of long_options. Codes outside the table give null, which parse_options
// relies on to tell an unknown option from a known one lacking its value.
const OptionRow *row_of(int code)
{
    std::size_t index = static_cast<std::size_t>(code - kFirstCode);
    if (code < kFirstCode || index >= kOptionRows.size())
        return nullptr;
    return &kOptionRows[index];
}

} // namespace

// Laid out as a table.
// clang-format off
const std::vector<OptionRow> kOptionRows = {
    {"link", "PATH", "make a symbolic link to the line at PATH", false, path(&Options::link)},
    {"device", "PATH", "serve this serial device instead", false, path(&Options::device)},
    {"baud", "RATE", "line rate of --device (default 115200)", false, rate()},
    {"log", "FILE", "write every request and answer to FILE", false, path(&Options::log)},
    {"pace", "RATE", "send the answers at RATE baud, as a real line carries\n"
                     "them (10 bits a byte), to feel a line's speed", false,
     number(&Faults::pace_baud)},
    {"fail", "N", "answer request N with \"ER\" (may be repeated)", true, numbers(&Faults::fail)},
    {"refusal", "TEXT", "the text of the \"ER\" answers of --fail (same escapes\n"
                        "as --noise; default: injected failure)", true, bytes(&Faults::refusal)},
    {"silent-from", "N", "answer nothing from request N on", true, number(&Faults::silent_from)},
    {"hangup", "N", "close the line halfway through answer N and exit", true,
     number(&Faults::hangup_at)},
    {"stall", "N", "go silent halfway through answer N", true, number(&Faults::stall_at)},
    {"count", "N=DIGITS", "send DIGITS as the count of answer N", true, forced_counts()},
    {"garble", "N", "send answer N without its status letters (may be repeated)", true,
     numbers(&Faults::garble)},
    {"noise", "TEXT", "send TEXT before every answer (\\r \\n \\t \\xHH escapes)", true,
     bytes(&Faults::noise)},
    {"stale", "TEXT", "put TEXT on the line at start, as a late answer to an\n"
                      "earlier run (same escapes)", true, bytes(&Faults::stale)},
    {"stale-pace", "MS", "send the --stale bytes once the line is announced, one\n"
                         "every MS milliseconds, as an answer still going out", true,
     number(&Faults::stale_pace_ms)},
    {"late", "TEXT", "send TEXT just before the first answer, as an old answer\n"
                     "that came after the line was opened (same escapes)", true,
     bytes(&Faults::late)},
    {"babble", "N", "answer request N with bytes without a CR, without end", true,
     number(&Faults::babble_at)},
    {"slow", "MS", "pause MS milliseconds before each answer byte", true, number(&Faults::slow_ms)},
    {"delay", "N=MS", "pause MS milliseconds before answer N, as a card busy\n"
                      "writing (may be repeated)", true,
     numbered_values(Kind::Delay, &Faults::delay_ms, "N=MS")},
    {"surplus", "N=K", "send K bytes beyond answer N's count: the count says K\n"
                       "fewer than the payload, which goes whole (an answer\n"
                       "without one is followed by K filler bytes), as a count\n"
                       "hit by noise (may be repeated)", true,
     numbered_values(Kind::Surplus, &Faults::surplus, "N=K")},
    {"skip", "N", "carry out request N but never answer it, as a device\n"
                  "that lost the answer (may be repeated)", true, numbers(&Faults::skip)},
    {"flip", "N=POS", "flip the lowest bit of byte POS (from 0) of answer N's\n"
                      "payload, as a noisy line would (may be repeated)", true,
     flips(&Faults::flip)},
    {"flip-in", "N=POS", "flip the lowest bit of byte POS (from 0) of request N's\n"
                         "data as received, so the card stores it (may be repeated)", true,
     flips(&Faults::flip_in)},
};
// clang-format on

std::string usage()
{
    std::string text = kUsageHead;
    // Two passes over the table put the ordinary options before the faults wherever their rows
    // stand, each group in table order.
    for (const OptionRow &row : kOptionRows)
        if (!row.fault)
            text += usage_lines(row);
    text += "faults, for tests (requests count from 1):\n";
    for (const OptionRow &row : kOptionRows)
        if (row.fault)
            text += usage_lines(row);
    return text;
}

// Runs in two stages: the scan hands each value to its row's setter, then what is left must be
// exactly one folder. It stops at the first error; options set before it stay in value, so a
// caller must check ok() first. --help and --version are not in the table, and main takes them
// only when they stand alone.
Result<Options> parse_options(int argc, char **argv)
{
    Result<Options> parsed;
    opterr = 0; // the error is ours to word
    optind = 0; // a fresh scan, also on a second call
    const std::vector<struct option> options_known = long_options();
    int code;
    // The empty string declares no short options, so something like -x also ends up as '?'.
    while ((code = getopt_long(argc, argv, "", options_known.data(), nullptr)) != -1) {
        if (code == '?') {
            // After a missing value optopt holds the option's own code, which finds its row; for
            // an unknown long option it is 0, which finds none. The word as typed is then the one
            // optind has just passed.
            const OptionRow *row = row_of(optopt);
            parsed.error = row != nullptr ? std::string("--") + row->name + " needs a value"
                                          : std::string("unknown option ") + argv[optind - 1];
            return parsed;
        }
        // Needs no null check: apart from '?', the codes returned here are those long_options made
        // from the same table.
        const OptionRow *row = row_of(code);
        std::string why = row->field.set(parsed.value, optarg);
        if (!why.empty()) {
            parsed.error = std::string("--") + row->name + why;
            return parsed;
        }
    }
    // optind now stands at the first word that is not an option. For "cardemu --slow 5 card" argc
    // is 4 and optind 3, so one folder is left; optind equal to argc means none.
    if (optind == argc) {
        parsed.error = "no FOLDER given";
        return parsed;
    }
    if (optind + 1 < argc) {
        parsed.error = "more than one FOLDER";
        return parsed;
    }
    parsed.value.folder = argv[optind];
    return parsed;
}

} // namespace cardemu
