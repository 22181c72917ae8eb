#include "options.h"

#include <cstdlib>
#include <cstring>

namespace cardemu {

const char kUsage[] =
    "usage: cardemu [options] FOLDER\n"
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
    "  --slow MS          pause MS milliseconds before each answer byte\n";

namespace {

bool number(const char *text, long *value)
{
    char *end;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && *value > 0;
}

} // namespace

bool parse_options(int argc, char **argv, Options *options, std::string *error)
{
    Faults &faults = options->faults;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (option.rfind("--", 0) != 0) {
            if (!options->folder.empty()) {
                *error = "more than one FOLDER";
                return false;
            }
            options->folder = option;
            continue;
        }
        if (i + 1 >= argc) {
            *error = option + " needs a value";
            return false;
        }
        const char *value = argv[++i];
        long n = 0;
        if (option == "--link") {
            options->link = value;
        } else if (option == "--device") {
            options->device = value;
        } else if (option == "--log") {
            options->log = value;
        } else if (option == "--noise") {
            faults.noise = unescape(value);
        } else if (option == "--stale") {
            faults.stale = unescape(value);
        } else if (option == "--count") {
            const char *equals = std::strchr(value, '=');
            std::string digits = equals ? equals + 1 : "";
            if (!equals || !number(std::string(value, equals).c_str(), &n) ||
                digits.find_first_not_of("0123456789") != std::string::npos) {
                *error = "--count takes N=DIGITS";
                return false;
            }
            faults.count[n] = digits;
        } else if (number(value, &n)) {
            if (option == "--baud")
                options->baud = static_cast<int>(n);
            else if (option == "--fail")
                faults.fail.insert(n);
            else if (option == "--garble")
                faults.garble.insert(n);
            else if (option == "--silent-from")
                faults.silent_from = n;
            else if (option == "--hangup")
                faults.hangup_at = n;
            else if (option == "--stall")
                faults.stall_at = n;
            else if (option == "--slow")
                faults.slow_ms = static_cast<int>(n);
            else {
                *error = "unknown option " + option;
                return false;
            }
        } else {
            *error = option + " takes a number above 0";
            return false;
        }
    }
    if (options->folder.empty()) {
        *error = "no FOLDER given";
        return false;
    }
    return true;
}

} // namespace cardemu
