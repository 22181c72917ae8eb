// SPDX-License-Identifier: MIT
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "exchange.h"
#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

enum { BAUD_LOWEST = 50, BAUD_HIGHEST = 921600 };

int timeout = 250;
int verbose = 1;
int baudrate = 0;

// The program's name, the usage's first word after "usage: ".
static char program_name[16];

static void print_port_table(void)
{
    puts("          port can be:");
    for (int i = 0; i < ComportCount(); i++)
        printf("          %s%d = %s\n", i <= 8 ? " " : "", i + 1, ShortportName(i));
    printf("          %s --ports lists the serial ports present\n", program_name);
}

static void print_usage(const char *usage)
{
    puts(usage);
    print_port_table();
}

static void take_program_name(const char *usage)
{
    const char *name = usage + strlen("usage: ");
    snprintf(program_name, sizeof program_name, "%.*s", static_cast<int>(strcspn(name, " ")), name);
}

// What the program does first, then its operands and options, the rates,
// where to read more, and last the ports of the table, which take a
// window's height of their own; the usage line and the table stay exact
// (scripts compare them).
static void print_help(const Tool *tool)
{
    puts(tool->does);
    puts(tool->usage);
    if (tool->progress)
        puts("--progress before the operands shows the bytes so far on a terminal");
    if (tool->verify != nullptr)
        puts("--verify before the operands reads the card file again to check the copy");
    if (tool->progress)
        printf("- as localpathfilename is standard %s\n",
               tool->copy_operand != 0 ? "output (messages then go to standard error)" : "input");
    puts("-- before the operands ends the options, so that a name may begin with -");
    puts("--ports as the only operand lists the serial ports present, opening none");
    ComportPrintRates();
    print_platform_help(tool->usage + strlen("usage: "));
    print_port_table();
}

int is_information_asked(const char *operand)
{
    return strcmp(operand, "--help") == 0 || strcmp(operand, "-h") == 0 ||
           is_platform_help_switch(operand) || strcmp(operand, "--ports") == 0 ||
           strcmp(operand, "--version") == 0;
}

void report_unknown_option(const char *usage, const char *option)
{
    take_program_name(usage);
    printf("Error: %s is no option of %s\n", option, program_name);
    print_usage(usage);
}

int asked_for_information(int argc, char **argv, const Tool *tool)
{
    take_program_name(tool->usage);
    if (argc != 2)
        return -1;
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        is_platform_help_switch(argv[1])) {
        print_help(tool);
        return output_written("help text") ? 0 : 1;
    }
    if (strcmp(argv[1], "--ports") == 0) {
        if (ComportPrintPorts() == 0)
            puts("No serial ports found");
        return output_written("port list") ? 0 : 1;
    }
    if (strcmp(argv[1], "--version") != 0)
        return -1;
    printf("%s (cardline) %s\n", program_name, CARDLINE_VERSION);
    return output_written("version") ? 0 : 1;
}

// The decimal number at the start of text, after optional white space and
// sign; the rest is ignored and text without a number leaves *value alone.
// Numbers beyond an int are held at its limits, so they fail the range
// checks instead of wrapping into them.
static void read_decimal(const char *text, int *value)
{
    char *end;
    errno = 0;
    long number = strtol(text, &end, 10);
    if (end == text)
        return;
    if (number > INT_MAX)
        number = INT_MAX;
    if (number < INT_MIN)
        number = INT_MIN;
    *value = static_cast<int>(number);
}

// The port as a device name, or as its number in the table.
static int port_given(const char *operand)
{
    port = ComportNamed(operand);
    if (port >= 0)
        return 1;
    port = 0;
    read_decimal(operand, &port);
    if (port <= 0 || port > ComportCount()) {
        printf("Error: port must be between 1 and %d\n", ComportCount());
        print_port_forms(program_name);
        return 0;
    }
    port -= 1;
    return 1;
}

int port_ready(int argc, char **argv, const char *usage, int operands)
{
    port = 0;
    baudrate = 0;
    // An operand beyond the program's would be a target the user meant
    // (cp-style, a folder last): ignored, the copy would go elsewhere.
    if (argc - 1 != operands) {
        print_usage(usage);
        return 0;
    }
    if (!port_given(argv[1]))
        return 0;
    read_decimal(argv[2], &baudrate);
    if (baudrate < BAUD_LOWEST || baudrate > BAUD_HIGHEST) {
        // The message names 1 as the lowest rate, though 50 is the lowest
        // accepted: scripts match its text, so it stays as it is.
        printf("Error: baudrate must be between 1 and %d\n", BAUD_HIGHEST);
        return 0;
    }
    if (exchange_open_port(port, baudrate) != 0) {
        puts("Error: opening comport");
        return 0;
    }
    return 1;
}
