// SPDX-License-Identifier: MIT
// Win32 device namespace paths: "\\.\COMn" is the only form that opens
// ports 10 and above.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "rs232.h"

#define COMPORT(n) "\\\\.\\COM" #n

// Laid out as a table.
// clang-format off
const char *const comports[COMPORT_COUNT] = {
    COMPORT(1),  COMPORT(2),  COMPORT(3),  COMPORT(4),  COMPORT(5),  COMPORT(6),
    COMPORT(7),  COMPORT(8),  COMPORT(9),  COMPORT(10), COMPORT(11), COMPORT(12),
    COMPORT(13), COMPORT(14), COMPORT(15), COMPORT(16), COMPORT(17), COMPORT(18),
    COMPORT(19), COMPORT(20), COMPORT(21), COMPORT(22), COMPORT(23), COMPORT(24),
    COMPORT(25), COMPORT(26), COMPORT(27), COMPORT(28), COMPORT(29), COMPORT(30),
    COMPORT(31), COMPORT(32),
};
// clang-format on

const int comport_prefix_length = 4; // backslash, backslash, full stop, backslash

// "COMn" in any case, n a number from 1 to 9999 without leading zeros: the
// name Device Manager gives, whatever n is; "\\.\COMn", the port's own
// path, is the same port.
int device_of_name(const char *name, char *device, int size)
{
    if (strncmp(name, comports[0], comport_prefix_length) == 0)
        name += comport_prefix_length;
    for (int i = 0; i < 3; i++) {
        if (toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    }
    const char *digits = name + 3;
    size_t count = strspn(digits, "0123456789");
    if (count == 0 || count > 4 || digits[count] != '\0' || digits[0] == '0')
        return 0;
    int written = snprintf(device, static_cast<size_t>(size), "\\\\.\\COM%s", digits);
    return written > 0 && written < size;
}

// One form for every name of a port (3, COM3, com3, \\.\COM3 all reach
// \\.\COM3): its name after the namespace, upper case, with any byte
// outside letters and digits written as '-' and two hex digits, so that no
// two names share a key.
int ComportDeviceKey(int index, char *key, int key_size, char *instance, int instance_size)
{
    if (!index_in_table(index, 0) || key_size <= 0 || instance_size <= 0)
        return 0;
    const char *name = port_device(index);
    if (strncmp(name, comports[0], comport_prefix_length) == 0)
        name += comport_prefix_length;
    int length = 0;
    for (; *name != '\0'; name++) {
        unsigned char c = static_cast<unsigned char>(toupper(static_cast<unsigned char>(*name)));
        int plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        int room = key_size - length;
        int written = plain ? snprintf(key + length, static_cast<size_t>(room), "%c", c)
                            : snprintf(key + length, static_cast<size_t>(room), "-%02X", c);
        if (written < 0 || written >= room)
            return 0;
        length += written;
    }
    instance[0] = '\0';
    return length > 0;
}
