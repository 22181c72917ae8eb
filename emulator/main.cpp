// cardemu: serves a local folder as the card of an sd-server over a
// pseudo-terminal or a serial device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_folder.h"
#include "line.h"
#include "line_io.h"
#include "link.h"
#include "options.h"
#include "session.h"
#include "transcript.h"

using namespace cardemu;

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "cardemu: %s\n%s", error.c_str(), kUsage);
        return 1;
    }
    CardFolder card(options.folder);
    if (!card.error().empty()) {
        std::fprintf(stderr, "cardemu: %s\n", card.error().c_str());
        return 1;
    }
    Line line = options.device.empty() ? open_pseudo_terminal()
                                       : open_device(options.device, options.baud);
    Transcript log;
    Link link;
    if (line.error.empty() && !log.open(options.log))
        line.error = options.log + ": " + std::strerror(errno);
    if (line.error.empty() && !options.link.empty())
        line.error = link.make(options.link, line.name);
    if (line.error.empty() && !install_signals())
        line.error = std::string("signals: ") + std::strerror(errno);
    if (!line.error.empty()) {
        std::fprintf(stderr, "cardemu: %s\n", line.error.c_str());
        return 1;
    }
    // Before the line is announced, so that it is waiting when a program opens
    // the line.
    if (!options.faults.stale.empty()) {
        log.line('#', "stale " + escape(options.faults.stale));
        if (!send_bytes(line.fd.get(), options.faults.stale, 0)) {
            std::fprintf(stderr, "cardemu: %s: %s\n", line.name.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", line.name.c_str());
    std::fflush(stdout);
    Session session(options.faults, card, line, log);
    bool stopped = session.serve();
    link.remove();
    return stopped || session.hung_up() ? 0 : 1;
}
