// SPDX-License-Identifier: MIT
// cardemu: serves a local folder as the card of an sd-server over a
// pseudo-terminal or a serial device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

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
// and the stop signals.
Status set_up(const Options &options, const Line &line, Transcript *log, Link *link)
{
    if (!log->open(options.log))
        return {options.log + ": " + std::strerror(errno)};
    if (!options.link.empty()) {
        Status linked = link->make(options.link, line.name);
        if (!linked.ok())
            return linked;
    }
    if (!install_signals())
        return {std::string("signals: ") + std::strerror(errno)};
    return Status{};
}

// Puts the bytes of --stale on the line, paced as --stale-pace says.
Status send_stale_bytes(const Options &options, const Line &line, Transcript *log)
{
    log->line('#', "stale " + escape(options.faults.stale));
    if (!send_bytes(line.fd.get(), options.faults.stale, options.faults.stale_pace_ms))
        return {line.name + ": " + std::strerror(errno)};
    return Status{};
}

int fail(const std::string &error)
{
    std::fprintf(stderr, "cardemu: %s\n", error.c_str());
    return 1;
}

// The line's device comes first, for scripts to read; on a pseudo-terminal
// a command that uses it follows, for a user to copy.  A device of its own
// is opened by the programs on the other computer, under a name of there.
// scancard by the path beside cardemu when it is there (a build folder,
// not on PATH), at the rate --pace gives.
void announce(const Options &options, const Line &line, const char *argv0)
{
    if (!options.device.empty()) {
        std::printf("%s\n", line.name.c_str());
        std::fflush(stdout);
        return;
    }
    std::string scancard = "scancard";
    const char *slash = std::strrchr(argv0, '/');
    if (slash != nullptr) {
        std::string beside = std::string(argv0, slash + 1) + "scancard";
        if (access(beside.c_str(), X_OK) == 0)
            scancard = beside;
    }
    const int rate = options.faults.pace_baud > 0 ? options.faults.pace_baud : 115200;
    std::printf("%s  (try: %s %s %d /)\n", line.name.c_str(), scancard.c_str(), line.name.c_str(),
                rate);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("cardemu (cardline) %s\n", CARDLINE_VERSION);
        return 0;
    }
    Result<Options> parsed = parse_options(argc, argv);
    if (!parsed.ok()) {
        std::fprintf(stderr, "cardemu: %s\n%s", parsed.error.c_str(), usage().c_str());
        return 1;
    }
    const Options &options = parsed.value;
    Result<CardFolder> card = CardFolder::open(options.folder);
    if (!card.ok())
        return fail(card.error);
    Result<Line> opened =
        options.device.empty() ? open_pseudo_terminal() : open_device(options.device, options.baud);
    if (!opened.ok())
        return fail(opened.error);
    Line &line = opened.value;
    Transcript log;
    Link link;
    // Stale bytes wait on the line before it is announced, so that a program
    // finds them when it opens it; paced ones go out after the announce, one
    // at a time, while a program opens the line.
    const bool stale = !options.faults.stale.empty();
    const bool paced = options.faults.stale_pace_ms > 0;
    Status ready = set_up(options, line, &log, &link);
    if (ready.ok() && stale && !paced)
        ready = send_stale_bytes(options, line, &log);
    if (!ready.ok())
        return fail(ready.error);
    announce(options, line, argv[0]);
    if (stale && paced) {
        Status trickled = send_stale_bytes(options, line, &log);
        if (stop_requested())
            return 0;
        if (!trickled.ok())
            return fail(trickled.error);
    }
    Session session(options.faults, card.value, line, log);
    bool stopped = session.serve();
    link.remove();
    return stopped || session.hung_up() ? 0 : 1;
}
