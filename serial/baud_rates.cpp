// SPDX-License-Identifier: MIT
#include <cstdio>

#include "backend.h"

// One table feeds both the check and the printed list, so the two cannot disagree.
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

void print_accepted_rates(void)
{
    fputs("the rates are", stdout);
    // The first rate follows a plain space, each later one a comma: "are 110, 300".
    const char *separator = " ";
    for (int rate : accepted_rates) {
        printf("%s%d", separator, rate);
        separator = ", ";
    }
    putchar('\n');
}
