// SPDX-License-Identifier: MIT
// The one road through a run of every program, and the one place requests
// are sent.  Every way out after the port is open passes the one close.
#include "platform.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

int exchange(const SDrequest *request, int (*read_answer)(void), int *result)
{
    *result = 0;
    if (!request_may_go())
        return EXCHANGE_FAILED;
    SDsendRequest(request);
    *result = read_answer();
    if (SDanswerStatus() == SD_INTERRUPTED)
        finish_request_in_flight();
    if (answer_failure_reported())
        return EXCHANGE_FAILED;
    if (answer_refused())
        return EXCHANGE_REFUSED;
    return EXCHANGE_ANSWERED;
}

// The request that opens the card file or the listing; 1 when the card
// server accepted it.
static int opened_on_card(const Tool *tool, const char *card_path)
{
    const SDrequest open = {tool->open_command, card_path, nullptr, 0};
    int result;
    int answered = exchange(&open, tool->read_answer, &result);
    if (answered == EXCHANGE_REFUSED && tool->open_refused != nullptr)
        tool->open_refused(card_path);
    return answered == EXCHANGE_ANSWERED;
}

// Everything between the open of the port and its close; 1 when exact.
static int run_on_open_port(const Tool *tool, char **argv)
{
    const char *card_path = argv[tool->card_operand];
    if (!line_quiet_before_first_request() || !card_path_ok(card_path))
        return 0;
    if (tool->prepare != nullptr && !tool->prepare(argv))
        return 0;
    return opened_on_card(tool, card_path) && tool->body(argv) && no_answer_follows();
}

int run_tool(const Tool *tool, int argc, char **argv)
{
    if (asked_for_information(argc, argv, tool->usage))
        return 0;
    if (!port_ready(argc, argv, tool->usage, tool->operands))
        return 1;
    // On a terminal a control byte from the device (in a listing or a
    // refusal's text) would move the cursor, clear the screen or forge a
    // line; into a pipe or file every byte goes as sent.
    device_text_to_terminal = output_is_terminal();
    int exact = run_on_open_port(tool, argv);
    CloseComport(port);
    if (tool->release != nullptr)
        tool->release();
    return exact ? 0 : 1;
}

int tool_main(int (*run)(int, char **), int argc, char **argv)
{
    keep_standard_streams();
    catch_interruptions();
    return finish(run(argc, argv));
}
