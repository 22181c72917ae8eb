// SPDX-License-Identifier: MIT
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
#include "rs232.h"

// SIGQUIT (Ctrl-\) too: its default, a core, comes once the line is as
// found, raised again by finish.
static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

static volatile std::sig_atomic_t caught = 0;

// Only what is safe in a handler: the number noted, the port's waits ended.
static void on_stop(int signal_number)
{
    caught = signal_number;
    InterruptComports();
}

void catch_interruptions(void)
{
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in poll must end with EINTR, not carry on.
    action.sa_flags = 0;
    for (int s : stop_signals) {
        struct sigaction found;
        // A background job of a shell script ignores SIGINT on purpose.
        if (sigaction(s, nullptr, &found) == 0 && found.sa_handler == SIG_IGN)
            continue;
        (void)sigaction(s, &action, nullptr);
    }
}

int interruption_is_quiet(void) { return caught == SIGPIPE; }

int output_reader_gone(void) { return errno == EPIPE; }

int stop_came_from_terminal(void) { return caught == SIGINT || caught == SIGQUIT; }

// The signal comes before the write returns EPIPE, so it is the write's.
void forget_local_broken_pipe(void)
{
    if (errno == EPIPE && caught == SIGPIPE)
        caught = 0;
}

int finish(int status)
{
    if (caught == 0)
        return status;
    std::fflush(nullptr);
    std::signal(caught, SIG_DFL);
    std::raise(caught);
    return status; // a signal whose default is not to end the process
}

void keep_standard_streams(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Read-only, so that writes to a closed output still fail and are
        // reported, as they would have been.
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != fd)
            (void)close(null_fd); // fd is taken by something else; leave it
    }
}

int is_platform_help_switch(const char *) { return 0; }

static const char port_forms[] =
    "port can also be a device path, such as /dev/ttyUSB8 or /dev/serial/by-id/...";

void print_port_forms(const char *name)
{
    puts(port_forms);
    printf("%s --ports lists the serial ports present\n", name);
}

void print_platform_help(const char *name)
{
    int length = static_cast<int>(strcspn(name, " "));
    puts(port_forms);
    printf("more in its manual page: man %.*s\n", length, name);
}

int output_is_terminal(void) { return isatty(STDOUT_FILENO) ? 1 : 0; }

int error_is_terminal(void) { return isatty(STDERR_FILENO) ? 1 : 0; }
