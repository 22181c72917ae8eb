// SPDX-License-Identifier: MIT
// The one road through a run of every program.  Every way out after the
// port is open passes the one close.
#include <cstring>

#include "exchange.h"
#include "local.h"
#include "platform.h"
#include "progress.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

// The request that opens the card file or the listing: END_ANSWERED when
// the card server accepted it.
static RunEnd opened_on_card(const Tool *tool, const char *card_path)
{
    const SDrequest open = {tool->open_command, card_path, nullptr, 0};
    int result;
    RunEnd end = exchange(&open, tool->read_answer, &result);
    if (end == END_REFUSED && tool->open_refused != nullptr)
        tool->open_refused(card_path);
    return end;
}

// Everything between the open of the port and its close.
static RunEnd run_on_open_port(const Tool *tool, char **argv)
{
    const char *card_path = card_path_as_sent(argv[tool->card_operand]);
    if (card_path == nullptr)
        return END_LOCAL_FAILED;
    RunEnd end = line_quiet_before_first_request();
    if (end != END_EXACT)
        return end;
    if (!card_path_ok(card_path) || (tool->prepare != nullptr && !tool->prepare(argv)))
        return END_LOCAL_FAILED;
    end = opened_on_card(tool, card_path);
    if (end != END_ANSWERED)
        return end;
    end = tool->body(argv);
    if (end != END_EXACT)
        return end;
    end = no_answer_follows();
    if (end != END_EXACT || !verify_asked() || tool->verify == nullptr)
        return end;
    end = tool->verify(argv, card_path);
    if (end != END_EXACT)
        return end;
    return no_answer_follows();
}

static int verify;

int verify_asked(void) { return verify; }

// --progress and --verify before the operands, in either order, on the
// programs that copy, and "--" after them: taken off, so that the operands
// are where they always are.  The first operand that is left, the port,
// never begins with '-': one that does is an option none of ours, named
// and returned; null when there is none.
static const char *take_options(const Tool *tool, int *argc, char ***argv)
{
    verify = 0;
    int ended = 0;
    while (!ended && *argc >= 2) {
        const char *option = (*argv)[1];
        if (tool->progress && strcmp(option, "--progress") == 0)
            progress_asked();
        else if (tool->progress && strcmp(option, "--verify") == 0 && tool->verify != nullptr)
            verify = 1;
        else if (strcmp(option, "--") == 0)
            ended = 1;
        else
            break;
        (*argv)[1] = (*argv)[0];
        *argv += 1;
        *argc -= 1;
    }
    // A '-' and a digit is a number below 1, which the port check refuses.
    const char *first = *argc >= 2 ? (*argv)[1] : "";
    if (first[0] != '-' || first[1] == '\0' || (first[1] >= '0' && first[1] <= '9'))
        return nullptr;
    // --help, --ports and --version are the front's: answered alone, and
    // with other operands a usage error.
    if (!ended && is_information_asked(first))
        return nullptr;
    return first;
}

int run_tool(const Tool *tool, int argc, char **argv)
{
    // On a terminal a control byte from outside (the device's listing or
    // refusal texts, a process's name, an adapter's strings) would move the
    // cursor, clear the screen or forge a line; into a pipe or file every
    // byte goes as sent.
    text_to_terminal = output_is_terminal();
    const char *unknown = take_options(tool, &argc, &argv);
    if (unknown != nullptr) {
        report_unknown_option(tool->usage, unknown);
        return 1;
    }
    int informed = asked_for_information(argc, argv, tool);
    if (informed >= 0)
        return informed;
    const ExchangeHost host = {timeout, verbose, interruption_is_quiet, stop_came_from_terminal,
                               progress_break};
    exchange_host(&host);
    // A copy sent to standard output must hold the card file's bytes and
    // nothing else: every message then goes to standard error.
    const int copy_is_output = tool->copy_operand != 0 && argc > tool->copy_operand &&
                               local_is_standard_output(argv[tool->copy_operand]);
    if (copy_is_output) {
        messages_to_standard_error(1);
        text_to_terminal = error_is_terminal();
    }
    int status = 1;
    if (port_ready(argc, argv, tool->usage, tool->operands)) {
        RunEnd end = run_on_open_port(tool, argv);
        progress_break();
        exchange_close_port();
        if (tool->release != nullptr)
            end = tool->release(end);
        status = run_exit_status(end);
        // A stop that came once the copy was exact (as the port closed, or
        // the copy was put in place) leaves the copy as it is, but the run
        // was interrupted, and that is a failure: never a silent one.
        if (end == END_EXACT && ComportInterrupted()) {
            report_interruption();
            status = 1;
        }
    }
    if (copy_is_output)
        messages_to_standard_error(0);
    return status;
}

int tool_main(int (*run)(int, char **), int argc, char **argv)
{
    command_line_as_typed(&argc, &argv);
    keep_standard_streams();
    catch_interruptions();
    return finish(run(argc, argv));
}
