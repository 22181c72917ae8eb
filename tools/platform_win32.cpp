// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <io.h>
#include <windows.h>

#include "platform.h"
#include "rs232.h"

// Windows ends the process once the handler of a close event returns, or
// after about 5 s: the run gets a little less, to close the local file and
// the port.
enum { CLOSE_WAIT_MS = 4000 };

static volatile LONG caught = 0;
static HANDLE run_ended = nullptr; // set by finish; a close event waits for it

// Runs on a thread of its own: it notes the event and stops the port's
// waits; TRUE keeps the default handler from ending the process, with
// status 0, before the driver has closed the local file and the port.
static BOOL WINAPI on_control(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        caught = 1;
        InterruptComports();
        return TRUE;
    }
    // Only a service gets a logoff, and then for any user's logoff: no stop
    // of this run, which goes on.
    if (event == CTRL_LOGOFF_EVENT)
        return TRUE;
    if (event != CTRL_CLOSE_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    // The console window, the session or the machine is going: stop at
    // once, as after a second Ctrl-C, and wait for the run to end cleanly
    // before Windows ends it.
    caught = 1;
    InterruptComports();
    InterruptComports();
    if (run_ended != nullptr)
        (void)WaitForSingleObject(run_ended, CLOSE_WAIT_MS);
    return TRUE;
}

// Without the event a close still stops the run; it only may not wait for
// the run's end.
void catch_interruptions(void)
{
    run_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    (void)SetConsoleCtrlHandler(on_control, TRUE);
}

int interruption_is_quiet(void) { return 0; }

// Windows' C runtime maps the system's broken pipe codes to EPIPE; Wine's
// gives EINVAL, and the write's own code says it (ERROR_PIPE_NOT_CONNECTED).
int output_reader_gone(void)
{
    if (errno == EPIPE)
        return 1;
    DWORD code = GetLastError();
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// Ctrl-C and Ctrl-Break are keys; a closed window stops at once, with no
// notice to read.
int stop_came_from_terminal(void) { return 1; }

// A Windows pipe whose reader has gone fails the write and raises nothing.
void forget_local_broken_pipe(void) {}

// Ctrl-C is a failure like any other: status 1, also when it came after
// the last answer.  Output is flushed before a close event's handler is let
// go, since the process may end as soon as it returns.
int finish(int status)
{
    std::fflush(nullptr);
    if (run_ended != nullptr)
        (void)SetEvent(run_ended);
    return caught ? 1 : status;
}

// Windows hands the port a handle of its own; a closed stream is no hazard.
void keep_standard_streams(void) {}

int is_platform_help_switch(const char *arg) { return strcmp(arg, "/?") == 0; }

static const char port_forms[] = "port can also be COMn for any n, such as COM45";

void print_port_forms(const char *name)
{
    puts(port_forms);
    printf("%s --ports lists the serial ports present\n", name);
}

void print_platform_help(const char *)
{
    puts(port_forms);
    puts("card paths are written with / (a \\ is taken for one)");
    puts("more in README.txt, beside the program");
}

int output_is_terminal(void) { return _isatty(_fileno(stdout)) ? 1 : 0; }

int error_is_terminal(void) { return _isatty(_fileno(stderr)) ? 1 : 0; }
