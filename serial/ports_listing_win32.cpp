// SPDX-License-Identifier: MIT
// The COM ports present, as Device Manager shows them: each device of the
// Ports class that SetupAPI (XP's SETUPAPI.DLL) finds present, with its
// friendly name, its maker and, for a USB device, VID:PID and serial
// number; then every other COM name the system's MS-DOS device names
// (QueryDosDevice, in KERNEL32 since NT 3.1) list, with the device it
// stands for.  Every text is the system's or a driver's: it passes the
// terminal mapping.
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off: setupapi.h needs windows.h first
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include "backend.h"
#include "rs232.h"

enum {
    COM_NUMBERS = 10000,      // COM1 to COM9999, as device_of_name takes them
    NAMES_START = 16 * 1024,  // bytes for the list of device names, at first
    NAMES_MOST = 1024 * 1024, // a list longer than this is no list
    TARGET_SIZE = 512,
    PROPERTY_SIZE = 256,
};

// The Ports (COM & LPT) class, {4D36E978-E325-11CE-BFC1-08002BE10318}.
static const GUID ports_class = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// What is said of each COM number present ("" when nothing is), null for a
// number not present.
static char *said[COM_NUMBERS];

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

// The number of a COM name ("COM3"), 0 for any other name.
static int com_number(const char *name)
{
    char device[TARGET_SIZE];
    return device_of_name(name, device, sizeof device) ? atoi(name + 3) : 0;
}

static void append(char *text, size_t size, const char *part)
{
    if (part[0] == '\0')
        return;
    size_t used = strlen(text);
    snprintf(text + used, size - used, "%s%s", used > 0 ? ", " : "", part);
}

// A text property of the device; "" when it has none.
static void property(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD which, char *text, DWORD size)
{
    text[0] = '\0';
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, which, nullptr,
                                           reinterpret_cast<BYTE *>(text), size - 1, nullptr))
        text[0] = '\0';
    text[size - 1] = '\0';
}

// The device's COM name, from the PortName value of its key; 0 when it has
// none (a printer port of the class, a device not set up).
static int port_number(HDEVINFO set, SP_DEVINFO_DATA *device)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return 0;
    char name[32] = "";
    DWORD type = 0;
    DWORD size = sizeof name - 1;
    LONG found =
        RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    (void)RegCloseKey(key);
    if (found != ERROR_SUCCESS || type != REG_SZ)
        return 0;
    name[size < sizeof name ? size : sizeof name - 1] = '\0';
    return com_number(name);
}

// "USB 0403:6001" from a hardware id with VID_xxxx and PID_xxxx in it
// (USB\VID_0403&PID_6001, FTDIBUS\COMPORT&VID_0403&PID_6001); "" for
// any other.
static void usb_ids(const char *hardware_id, char *text, size_t size)
{
    text[0] = '\0';
    const char *vid = strstr(hardware_id, "VID_");
    const char *pid = strstr(hardware_id, "PID_");
    if (vid == nullptr || pid == nullptr || strspn(vid + 4, "0123456789ABCDEFabcdef") < 4 ||
        strspn(pid + 4, "0123456789ABCDEFabcdef") < 4)
        return;
    snprintf(text, size, "USB %.4s:%.4s", vid + 4, pid + 4);
}

// The serial number a USB device's instance id carries: the last part of
// USB\VID_0403&PID_6001\A600XYZ, or after the ids of FTDI's own bus
// (FTDIBUS\VID_0403+PID_6001+A600XYZA\0000); "" where Windows made the
// part up (it has a '&') or there is none.
static void serial_number(const char *instance, char *text, size_t size)
{
    text[0] = '\0';
    const char *first = strchr(instance, '\\');
    if (first == nullptr)
        return;
    const char *second = strchr(first + 1, '\\');
    if (strncmp(instance, "FTDIBUS\\", 8) == 0) {
        const char *plus = strchr(first + 1, '+');
        plus = plus != nullptr ? strchr(plus + 1, '+') : nullptr;
        if (plus != nullptr && (second == nullptr || plus < second))
            snprintf(text, size, "serial %.*s",
                     static_cast<int>(second != nullptr ? second - plus - 1 : strlen(plus + 1)),
                     plus + 1);
        return;
    }
    if (strncmp(instance, "USB\\", 4) != 0 || second == nullptr || second[1] == '\0' ||
        strchr(second + 1, '&') != nullptr)
        return;
    snprintf(text, size, "serial %s", second + 1);
}

// What Device Manager shows of the device: its friendly name, its maker,
// VID:PID and serial number.
static void describe(HDEVINFO set, SP_DEVINFO_DATA *device, char *text, size_t size)
{
    char part[PROPERTY_SIZE];
    text[0] = '\0';
    property(set, device, SPDRP_FRIENDLYNAME, part, sizeof part);
    append(text, size, part);
    property(set, device, SPDRP_MFG, part, sizeof part);
    append(text, size, part);
    char hardware_id[PROPERTY_SIZE];
    property(set, device, SPDRP_HARDWAREID, hardware_id, sizeof hardware_id);
    usb_ids(hardware_id, part, sizeof part);
    append(text, size, part);
    char instance[PROPERTY_SIZE] = "";
    if (!SetupDiGetDeviceInstanceIdA(set, device, instance, sizeof instance - 1, nullptr))
        instance[0] = '\0';
    instance[sizeof instance - 1] = '\0';
    if (part[0] != '\0') {
        serial_number(instance, part, sizeof part);
        append(text, size, part);
    }
}

// The Ports class's devices present, each with what is said of it.
static void ports_of_setupapi(void)
{
    HDEVINFO set = SetupDiGetClassDevsA(&ports_class, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device;
    for (DWORD i = 0;; i++) {
        memset(&device, 0, sizeof device);
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, i, &device))
            break;
        int number = port_number(set, &device);
        if (number <= 0 || said[number] != nullptr)
            continue;
        char text[PROPERTY_SIZE * 4];
        describe(set, &device, text, sizeof text);
        said[number] = strdup(text);
    }
    (void)SetupDiDestroyDeviceInfoList(set);
}

// The COM names the system lists that SetupAPI did not, each with the
// device it stands for.
static void ports_of_dos_devices(void)
{
    char *names = device_names();
    if (names == nullptr)
        return;
    for (const char *name = names; *name != '\0'; name += strlen(name) + 1) {
        int number = com_number(name);
        if (number <= 0 || said[number] != nullptr)
            continue;
        char target[TARGET_SIZE];
        if (QueryDosDeviceA(name, target, sizeof target) == 0)
            target[0] = '\0';
        said[number] = strdup(target);
    }
    free(names);
}

static void print_port(int number)
{
    char name[24];
    snprintf(name, sizeof name, "COM%d", number);
    char in_table[24] = "";
    if (number <= COMPORT_COUNT)
        snprintf(in_table, sizeof in_table, "port %d", number);
    char shown[PROPERTY_SIZE * 4];
    shown_text(said[number], shown, static_cast<int>(sizeof shown));
    printf("%-8s %-8s %s\n", name, in_table, shown);
}

int ComportPrintPorts(void)
{
    ports_of_setupapi();
    ports_of_dos_devices();
    int listed = 0;
    for (int number = 1; number < COM_NUMBERS; number++) {
        if (said[number] == nullptr)
            continue;
        print_port(number);
        free(said[number]);
        said[number] = nullptr;
        listed++;
    }
    return listed;
}
