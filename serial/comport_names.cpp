#include <cstdio>

#include "backend.h"
#include "rs232.h"

int ComportCount(void) { return COMPORT_COUNT; }

static int index_valid(int index)
{
    if (index >= 0 && index < COMPORT_COUNT)
        return 1;
    puts("illegal comport number");
    return 0;
}

const char *ComportName(int index)
{
    if (!index_valid(index))
        return nullptr;
    return comports[index];
}

const char *ShortportName(int index)
{
    if (!index_valid(index))
        return nullptr;
    return comports[index] + comport_prefix_length;
}
