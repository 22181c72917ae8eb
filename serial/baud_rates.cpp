// SPDX-License-Identifier: MIT
#include <cstdio>

#include "backend.h"

// Both the rate check and the printed list walk this one table, so a rate added here is accepted
// and shown alike.
static const int accepted_rates[] = {
    110,   300,   600,    1200,   2400,   4800,   9600,   19200,
    38400, 57600, 115200, 128000, 230400, 256000, 345600, 460800,
};

int baud_accepted(int baud)
{
    for (int rate : accepted_rates)
        if (rate == baud)
            return 1;
    return 0;
}

void ComportPrintRates(void) { print_accepted_rates(); }

// Wrapped to fit an 80-column console.
void print_accepted_rates(void)
{
    enum { WIDTH = 79 };
    int column = printf("the rates are");
    const char *separator = " ";
    for (int rate : accepted_rates) {
        char text[16];
        int length = snprintf(text, sizeof text, "%d", rate);
        // Counts the separator, the digits and a comma that may end the line: at column 72, 115200
        // needs 72 + 2 + 6 + 1 = 81, over 79, so it starts the next line.
        if (column + 2 + length + 1 > WIDTH) {
            printf(",\n");
            column = 0;
            separator = "";
        }
        column += printf("%s%s", separator, text);
        separator = ", ";
    }
    putchar('\n');
}
