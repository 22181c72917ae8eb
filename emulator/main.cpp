// cardemu: serves a local folder as the card of an sd-server over a
// pseudo-terminal or a serial device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_folder.h"
#include "escapes.h"
#include "line.h"
#include "line_io.h"
#include "link.h"
#include "options.h"
#include "session.h"
#include "transcript.h"

using namespace cardemu;

namespace {

// Everything the emulator sets up around its line: the transcript, the link
// and the stop signals; "" when all of it is in place, otherwise why not.
std::string set_up(const Options &options, const Line &line, Transcript *log, Link *link)
{
    if (!log->open(options.log))
        return options.log + ": " + std::strerror(errno);
    if (!options.link.empty()) {
        std::string error = link->make(options.link, line.name);
        if (!error.empty())
            return error;
    }
    if (!install_signals())
        return std::string("signals: ") + std::strerror(errno);
    return {};
}

// Puts the bytes of --stale on the line before it is announced, so that they
// wait there when a program opens it; with --stale-pace they go out after
// the announce instead, one at a time, while the program opens the line.
std::string leave_stale_bytes(const Options &options, const Line &line, Transcript *log,
                              int pace_ms)
{
    if (options.faults.stale.empty() || options.faults.stale_pace_ms != pace_ms)
        return {};
    log->line('#', "stale " + escape(options.faults.stale));
    if (!send_bytes(line.fd.get(), options.faults.stale, pace_ms))
        return line.name + ": " + std::strerror(errno);
    return {};
}

int fail(const std::string &error)
{
    std::fprintf(stderr, "cardemu: %s\n", error.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("cardemu (cardline) %s\n", CARDLINE_VERSION);
        return 0;
    }
    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "cardemu: %s\n%s", error.c_str(), kUsage);
        return 1;
    }
    CardFolder card(options.folder);
    if (!card.error().empty())
        return fail(card.error());
    Line line = options.device.empty() ? open_pseudo_terminal()
                                       : open_device(options.device, options.baud);
    if (!line.error.empty())
        return fail(line.error);
    Transcript log;
    Link link;
    error = set_up(options, line, &log, &link);
    if (error.empty())
        error = leave_stale_bytes(options, line, &log, 0);
    if (!error.empty())
        return fail(error);
    std::printf("%s\n", line.name.c_str());
    std::fflush(stdout);
    if (options.faults.stale_pace_ms > 0) {
        error = leave_stale_bytes(options, line, &log, options.faults.stale_pace_ms);
        if (stop_requested()) {
            link.remove();
            return 0;
        }
        if (!error.empty())
            return fail(error);
    }
    Session session(options.faults, card, line, log);
    bool stopped = session.serve();
    link.remove();
    return stopped || session.hung_up() ? 0 : 1;
}
