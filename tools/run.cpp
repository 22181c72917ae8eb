// SPDX-License-Identifier: MIT
// The one road through a run of every program, and the one place requests
// are sent.  Every way out after the port is open passes the one close.
#include <cstring>

#include "platform.h"
#include "progress.h"
#include "port_record.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"
#include "waits.h"

// When the last byte of request will have left the line at the port's rate.
static long long request_leaves_line_at(const SDrequest *request)
{
    return ComportClockMs() + byte_times_ms(SDrequestBytes(request));
}

// How an answer just read leaves the line for the next run: clean only
// when it was read to its end.
static int line_left_by_answer(void)
{
    if (ComportLineFaults(port) != 0)
        return LEFT_GARBLED;
    switch (SDanswerStatus()) {
    case SD_OK:
    case SD_ER: return LEFT_CLEAN;
    case SD_SILENT: return LEFT_NO_ANSWER;
    case SD_LINE_DOWN: return LEFT_LOST_LINE;
    default: return LEFT_GARBLED; // no status letters, or a payload left unread
    }
}

int exchange(const SDrequest *request, int (*read_answer)(void), int *result)
{
    *result = 0;
    if (!request_may_go())
        return EXCHANGE_NOT_SENT;
    // Owed before the first byte goes: a run killed at any point after it
    // leaves the record saying so.
    port_record_request_sent(request_leaves_line_at(request));
    SDsendRequest(request);
    *result = read_answer();
    if (SDanswerStatus() == SD_INTERRUPTED)
        port_record_note(finish_request_in_flight());
    else
        port_record_note(line_left_by_answer());
    if (answer_failure_reported(request->command, *result))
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
    const char *card_path = card_path_as_sent(argv[tool->card_operand]);
    if (card_path == nullptr || !line_quiet_before_first_request() || !card_path_ok(card_path))
        return 0;
    if (tool->prepare != nullptr && !tool->prepare(argv))
        return 0;
    return opened_on_card(tool, card_path) && tool->body(argv) && no_answer_follows();
}

// --progress before the operands, on the programs that copy: taken off,
// so that the operands are where they always are.
static void take_progress_option(const Tool *tool, int *argc, char ***argv)
{
    if (!tool->progress || *argc < 2 || strcmp((*argv)[1], "--progress") != 0)
        return;
    progress_asked();
    (*argv)[1] = (*argv)[0];
    *argv += 1;
    *argc -= 1;
}

int run_tool(const Tool *tool, int argc, char **argv)
{
    // On a terminal a control byte from outside (the device's listing or
    // refusal texts, a process's name, an adapter's strings) would move the
    // cursor, clear the screen or forge a line; into a pipe or file every
    // byte goes as sent.
    text_to_terminal = output_is_terminal();
    take_progress_option(tool, &argc, &argv);
    int informed = asked_for_information(argc, argv, tool);
    if (informed >= 0)
        return informed;
    if (!port_ready(argc, argv, tool->usage, tool->operands))
        return 1;
    int exact = run_on_open_port(tool, argv);
    progress_break();
    CloseComport(port);
    port_record_close();
    if (tool->release != nullptr)
        exact = tool->release(exact);
    return exact ? 0 : 1;
}

int tool_main(int (*run)(int, char **), int argc, char **argv)
{
    command_line_as_typed(&argc, &argv);
    keep_standard_streams();
    catch_interruptions();
    return finish(run(argc, argv));
}
