// SPDX-License-Identifier: MIT
#include <cstdio>

#include <io.h>
#include <windows.h>

#include "platform.h"
#include "rs232.h"

static volatile LONG caught = 0;

// Runs on a thread of its own: it notes the event and ends the port's waits;
// TRUE keeps the default handler from ending the process, with status 0,
// before the driver has closed the local file and the port.
static BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    caught = 1;
    InterruptComports();
    return TRUE;
}

void catch_interruptions(void) { (void)SetConsoleCtrlHandler(on_control, TRUE); }

int interruption_is_quiet(void) { return 0; }

// Ctrl-C is a failure like any other: status 1, also when it came after
// the last answer.
int finish(int status) { return caught ? 1 : status; }

// Windows hands the port a handle of its own; a closed stream is no hazard.
void keep_standard_streams(void) {}

int output_is_terminal(void) { return _isatty(_fileno(stdout)) ? 1 : 0; }
