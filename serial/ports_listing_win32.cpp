// SPDX-License-Identifier: MIT
// The COM ports present, as the system's MS-DOS device names list them
// (QueryDosDevice, in KERNEL32 since NT 3.1), each with the device it
// stands for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "backend.h"
#include "rs232.h"

enum {
    COM_NUMBERS = 10000,      // COM1 to COM9999, as device_of_name takes them
    NAMES_START = 16 * 1024,  // bytes for the list of device names, at first
    NAMES_MOST = 1024 * 1024, // a list longer than this is no list
    TARGET_SIZE = 512,
};

// The MS-DOS device names, each ended by a NUL and the list by one more;
// null when the system does not give them.  The caller frees it.
static char *device_names(void)
{
    for (DWORD size = NAMES_START; size <= NAMES_MOST; size *= 2) {
        char *names = static_cast<char *>(malloc(size));
        if (names == nullptr)
            return nullptr;
        if (QueryDosDeviceA(nullptr, names, size) != 0)
            return names;
        free(names);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return nullptr;
    }
    return nullptr;
}

static void print_port(int number)
{
    char name[24];
    snprintf(name, sizeof name, "COM%d", number);
    char target[TARGET_SIZE];
    if (QueryDosDeviceA(name, target, sizeof target) == 0)
        target[0] = '\0';
    char in_table[24] = "";
    if (number <= COMPORT_COUNT)
        snprintf(in_table, sizeof in_table, "port %d", number);
    // A driver names its device as it likes.
    char shown[TARGET_SIZE];
    shown_text(target, shown, static_cast<int>(sizeof shown));
    printf("%-8s %-8s %s\n", name, in_table, shown);
}

int ComportPrintPorts(void)
{
    char *names = device_names();
    if (names == nullptr)
        return 0;
    static unsigned char present[COM_NUMBERS];
    memset(present, 0, sizeof present);
    char device[TARGET_SIZE];
    for (const char *name = names; *name != '\0'; name += strlen(name) + 1) {
        if (device_of_name(name, device, sizeof device))
            present[atoi(name + 3)] = 1;
    }
    free(names);
    int listed = 0;
    for (int number = 1; number < COM_NUMBERS; number++) {
        if (present[number]) {
            print_port(number);
            listed++;
        }
    }
    return listed;
}
