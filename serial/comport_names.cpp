// SPDX-License-Identifier: MIT
// The names lookups print "illegal comport number" whatever the caller's
// verbosity: they have no verbose argument.
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "rs232.h"

enum { NAME_SIZE = 1024 };

// The port a user named by its device, when that is none of the table's.
static char named_device[NAME_SIZE];
static const char *named_short = nullptr;

int index_in_table(int index, int verbose)
{
    if (index >= 0 && index < COMPORT_COUNT)
        return 1;
    if (index == NAMED_PORT && named_short != nullptr)
        return 1;
    if (verbose)
        puts("illegal comport number");
    return 0;
}

int ComportCount(void) { return COMPORT_COUNT; }

const char *port_device(int index) { return index == NAMED_PORT ? named_device : comports[index]; }

const char *ComportName(int index)
{
    if (!index_in_table(index, 1))
        return nullptr;
    return port_device(index);
}

const char *ShortportName(int index)
{
    if (!index_in_table(index, 1))
        return nullptr;
    if (index == NAMED_PORT)
        return named_short;
    return comports[index] + comport_prefix_length;
}

// A device in the table's own folder goes by its name there, as the table's
// ports do; any other by its path.
static const char *short_name_of(const char *device)
{
    const char *rest = device + comport_prefix_length;
    if (strncmp(device, comports[0], comport_prefix_length) != 0 || *rest == '\0' ||
        strpbrk(rest, "/\\") != nullptr)
        return device;
    return rest;
}

int ComportNamed(const char *name)
{
    char device[NAME_SIZE];
    named_short = nullptr;
    // A port of the table by the name the usage shows for it (ttyUSB0).
    for (int i = 0; i < COMPORT_COUNT; i++) {
        if (strcmp(name, comports[i] + comport_prefix_length) == 0)
            return i;
    }
    if (!device_of_name(name, device, sizeof device))
        return -1;
    for (int i = 0; i < COMPORT_COUNT; i++) {
        if (strcmp(device, comports[i]) == 0)
            return i;
    }
    memcpy(named_device, device, sizeof device);
    named_short = short_name_of(named_device);
    return NAMED_PORT;
}
