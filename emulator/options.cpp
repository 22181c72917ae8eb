#include "options.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <getopt.h>

#include "escapes.h"

namespace cardemu {

const char kUsage[] =
    "usage: cardemu [options] FOLDER\n"
    "       cardemu --help | --version\n"
    "Serves FOLDER as the card of an sd-server on a new pseudo-terminal, whose\n"
    "path it prints on standard output.\n"
    "  --link PATH        make a symbolic link to the line at PATH\n"
    "  --device PATH      serve this serial device instead\n"
    "  --baud RATE        line rate of --device (default 115200)\n"
    "  --log FILE         write every request and answer to FILE\n"
    "faults, for tests (requests count from 1):\n"
    "  --fail N           answer request N with \"ER\" (may be repeated)\n"
    "  --silent-from N    answer nothing from request N on\n"
    "  --hangup N         close the line halfway through answer N and exit\n"
    "  --stall N          go silent halfway through answer N\n"
    "  --count N=DIGITS   send DIGITS as the count of answer N\n"
    "  --garble N         send answer N without its status letters (may be repeated)\n"
    "  --noise TEXT       send TEXT before every answer (\\r \\n \\t \\xHH escapes)\n"
    "  --stale TEXT       put TEXT on the line at start, as a late answer to an\n"
    "                     earlier run (same escapes)\n"
    "  --stale-pace MS    send the --stale bytes once the line is announced, one\n"
    "                     every MS milliseconds, as an answer still going out\n"
    "  --late TEXT        send TEXT just before the first answer, as an old answer\n"
    "                     that came after the line was opened (same escapes)\n"
    "  --babble N         answer request N with bytes without a CR, without end\n"
    "  --slow MS          pause MS milliseconds before each answer byte\n";

namespace {

// Laid out as a table.
// clang-format off
enum Option {
    LINK = 1000, DEVICE, BAUD, LOG, FAIL, SILENT_FROM, HANGUP, STALL, COUNT, GARBLE, NOISE,
    STALE, SLOW, STALE_PACE, LATE, BABBLE,
};
// clang-format on

// Every option takes a value; their codes follow this order from LINK on.
// Laid out as a table.
// clang-format off
const char *const kNames[] = {"link", "device", "baud", "log", "fail", "silent-from", "hangup",
                              "stall", "count", "garble", "noise", "stale", "slow",
                              "stale-pace", "late", "babble"};
// clang-format on

std::vector<struct option> long_options()
{
    std::vector<struct option> options;
    int code = LINK;
    for (const char *name : kNames)
        options.push_back({name, required_argument, nullptr, code++});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

bool number(const char *text, long *value)
{
    char *end;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && *value > 0;
}

// N=DIGITS of --count.
bool forced_count(const char *value, long *n, std::string *digits)
{
    const char *equals = std::strchr(value, '=');
    if (equals == nullptr || !number(std::string(value, equals).c_str(), n))
        return false;
    *digits = equals + 1;
    return digits->find_first_not_of("0123456789") == std::string::npos;
}

// Applies one option with a numeric value; false when the value is no
// number above 0.
bool numeric_option(int option, const char *value, Options *options)
{
    long n = 0;
    if (!number(value, &n))
        return false;
    Faults &faults = options->faults;
    switch (option) {
    case BAUD: options->baud = static_cast<int>(n); break;
    case FAIL: faults.fail.insert(n); break;
    case SILENT_FROM: faults.silent_from = n; break;
    case HANGUP: faults.hangup_at = n; break;
    case STALL: faults.stall_at = n; break;
    case GARBLE: faults.garble.insert(n); break;
    case SLOW: faults.slow_ms = static_cast<int>(n); break;
    case STALE_PACE: faults.stale_pace_ms = static_cast<int>(n); break;
    case BABBLE: faults.babble_at = n; break;
    }
    return true;
}

// "--name" of a known option, "" for anything else.
std::string option_name(int option)
{
    if (option < LINK || option >= LINK + static_cast<int>(std::size(kNames)))
        return "";
    return std::string("--") + kNames[option - LINK];
}

} // namespace

Result<Options> parse_options(int argc, char **argv)
{
    Result<Options> parsed;
    Options *options = &parsed.value;
    opterr = 0; // the error is ours to word
    optind = 0; // a fresh scan, also on a second call
    const std::vector<struct option> options_known = long_options();
    int option;
    while ((option = getopt_long(argc, argv, "", options_known.data(), nullptr)) != -1) {
        switch (option) {
        case LINK: options->link = optarg; break;
        case DEVICE: options->device = optarg; break;
        case LOG: options->log = optarg; break;
        case NOISE: options->faults.noise = unescape(optarg); break;
        case STALE: options->faults.stale = unescape(optarg); break;
        case LATE: options->faults.late = unescape(optarg); break;
        case COUNT: {
            long n = 0;
            std::string digits;
            if (!forced_count(optarg, &n, &digits)) {
                parsed.error = "--count takes N=DIGITS";
                return parsed;
            }
            options->faults.count[n] = digits;
            break;
        }
        case '?':
            parsed.error = !option_name(optopt).empty()
                               ? option_name(optopt) + " needs a value"
                               : std::string("unknown option ") + argv[optind - 1];
            return parsed;
        default:
            if (!numeric_option(option, optarg, options)) {
                parsed.error = option_name(option) + " takes a number above 0";
                return parsed;
            }
        }
    }
    if (optind == argc) {
        parsed.error = "no FOLDER given";
        return parsed;
    }
    if (optind + 1 < argc) {
        parsed.error = "more than one FOLDER";
        return parsed;
    }
    options->folder = argv[optind];
    return parsed;
}

} // namespace cardemu
