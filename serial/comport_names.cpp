// SPDX-License-Identifier: MIT
// The names lookups print "illegal comport number" whatever the caller's
// verbosity: they have no verbose argument.
#include <cstdio>

#include "backend.h"
#include "rs232.h"

int index_in_table(int index, int verbose)
{
    if (index >= 0 && index < COMPORT_COUNT)
        return 1;
    if (verbose)
        puts("illegal comport number");
    return 0;
}

int ComportCount(void) { return COMPORT_COUNT; }

const char *ComportName(int index)
{
    if (!index_in_table(index, 1))
        return nullptr;
    return comports[index];
}

const char *ShortportName(int index)
{
    if (!index_in_table(index, 1))
        return nullptr;
    return comports[index] + comport_prefix_length;
}
