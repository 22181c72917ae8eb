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
    NAMES_MOST = 1024 * 1024, // a list or a value longer than this is none
    TARGET_SIZE = 512,
    PROPERTY_START = 256, // bytes for a property, at first
    PORT_NAME_SIZE = 32,  // more than COM9999 needs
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

// text, with ", " and part after it when part says something; the text
// as it was when there is no memory for more.
static char *joined(char *text, const char *part)
{
    if (part == nullptr || part[0] == '\0')
        return text;
    size_t used = strlen(text);
    size_t size = used + 2 + strlen(part) + 1;
    char *longer = static_cast<char *>(realloc(text, size));
    if (longer == nullptr)
        return text;
    snprintf(longer + used, size - used, "%s%s", used > 0 ? ", " : "", part);
    return longer;
}

// A REG_EXPAND_SZ value names a variable as %NAME%: the text with its
// variables expanded, or the text itself when there is none or it cannot
// be expanded.  The text given is the caller's no more.
static char *expanded(char *text)
{
    if (strchr(text, '%') == nullptr)
        return text;
    DWORD size = ExpandEnvironmentStringsA(text, nullptr, 0);
    if (size == 0 || size > NAMES_MOST)
        return text;
    // The ANSI call may need one byte more than it says it does: its
    // documentation asks for the length, the NUL and one more.
    size++;
    char *whole = static_cast<char *>(malloc(size));
    if (whole == nullptr)
        return text;
    DWORD written = ExpandEnvironmentStringsA(text, whole, size);
    if (written == 0 || written > size) {
        free(whole);
        return text;
    }
    free(text);
    return whole;
}

// A registry text as the system handed it: size bytes at most, which a
// driver may have stored without the NUL; ended here, and expanded when it
// is REG_EXPAND_SZ.  Null for a value of any other type.
static char *registry_text(char *data, DWORD size, DWORD type, DWORD text_type)
{
    if (type != text_type && !(text_type == REG_SZ && type == REG_EXPAND_SZ)) {
        free(data);
        return nullptr;
    }
    data[size] = '\0';
    return type == REG_EXPAND_SZ ? expanded(data) : data;
}

// A text property of the device, taken only as the type it must be
// (text_type: REG_SZ, which REG_EXPAND_SZ also is; REG_MULTI_SZ for the
// hardware ids, of which the first is taken), and only as long as the
// system says it is.  One longer than the room is read again with a room
// of its size.  Null when it has none; the caller frees it.
static char *property(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD which, DWORD text_type)
{
    for (DWORD room = PROPERTY_START;;) {
        char *text = static_cast<char *>(malloc(room + 1));
        if (text == nullptr)
            return nullptr;
        DWORD type = 0;
        DWORD size = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, device, which, &type,
                                              reinterpret_cast<BYTE *>(text), room, &size))
            return registry_text(text, size < room ? size : room, type, text_type);
        free(text);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= room || size > NAMES_MOST)
            return nullptr;
        room = size;
    }
}

// The device's COM name, from the PortName value of its key (a text, as
// REG_SZ or REG_EXPAND_SZ); 0 when it has none (a printer port of the
// class, a device not set up) or it names no COM port.
static int port_number(HDEVINFO set, SP_DEVINFO_DATA *device)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return 0;
    char *name = static_cast<char *>(malloc(PORT_NAME_SIZE + 1));
    if (name == nullptr) {
        (void)RegCloseKey(key);
        return 0;
    }
    DWORD type = 0;
    const DWORD room = PORT_NAME_SIZE;
    DWORD size = room;
    LONG found =
        RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    (void)RegCloseKey(key);
    if (found != ERROR_SUCCESS) {
        free(name);
        return 0;
    }
    name = registry_text(name, size < room ? size : room, type, REG_SZ);
    int number = name != nullptr ? com_number(name) : 0;
    free(name);
    return number;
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

// The device's instance id, read as long as it is; null when it has none.
static char *instance_id(HDEVINFO set, SP_DEVINFO_DATA *device)
{
    for (DWORD room = PROPERTY_START;;) {
        char *id = static_cast<char *>(malloc(room + 1));
        if (id == nullptr)
            return nullptr;
        DWORD size = 0;
        if (SetupDiGetDeviceInstanceIdA(set, device, id, room, &size)) {
            id[room] = '\0';
            return id;
        }
        free(id);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= room || size > NAMES_MOST)
            return nullptr;
        room = size;
    }
}

// What Device Manager shows of the device: its friendly name, its maker,
// VID:PID and serial number, in memory the caller frees; null when there is
// no memory for it.
static char *describe(HDEVINFO set, SP_DEVINFO_DATA *device)
{
    char *text = static_cast<char *>(calloc(1, 1));
    if (text == nullptr)
        return nullptr;
    char *part = property(set, device, SPDRP_FRIENDLYNAME, REG_SZ);
    text = joined(text, part);
    free(part);
    part = property(set, device, SPDRP_MFG, REG_SZ);
    text = joined(text, part);
    free(part);
    char *hardware_id = property(set, device, SPDRP_HARDWAREID, REG_MULTI_SZ);
    char ids[PROPERTY_START];
    usb_ids(hardware_id != nullptr ? hardware_id : "", ids, sizeof ids);
    free(hardware_id);
    if (ids[0] == '\0')
        return text;
    text = joined(text, ids);
    char *instance = instance_id(set, device);
    if (instance == nullptr)
        return text;
    char *serial = static_cast<char *>(malloc(strlen(instance) + 8));
    if (serial != nullptr) {
        serial_number(instance, serial, strlen(instance) + 8);
        text = joined(text, serial);
    }
    free(serial);
    free(instance);
    return text;
}

// The Ports class's devices present, each with what is said of it.  A COM
// number two devices claim is described as the first.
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
        said[number] = describe(set, &device);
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

// The system's ANSI text as the console shows it, its control bytes
// mapped.
static void print_port(int number)
{
    char name[24];
    snprintf(name, sizeof name, "COM%d", number);
    char in_table[24] = "";
    if (number <= COMPORT_COUNT)
        snprintf(in_table, sizeof in_table, "port %d", number);
    char *console = ComportConsoleText(said[number], 0);
    const char *text = console != nullptr ? console : said[number];
    size_t size = strlen(text) + 1;
    char *shown = static_cast<char *>(malloc(size));
    if (shown != nullptr)
        shown_text(text, shown, static_cast<int>(size));
    printf("%-8s %-8s %s\n", name, in_table, shown != nullptr ? shown : "");
    free(shown);
    free(console);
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
