// SPDX-License-Identifier: MIT
// The serial devices present, as sysfs lists them: each terminal of
// /sys/class/tty that has a device behind it, a virtual console or a
// pseudo-terminal has none.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend.h"
#include "posix_system_files.h"
#include "posix_owner_names.h"
#include "rs232.h"

enum { TEXT_SIZE = 128 };

// folder/name into path; 0 when it does not fit.
static int joined(char *path, size_t size, const char *folder, const char *name)
{
    int length = snprintf(path, size, "%s/%s", folder, name);
    return length > 0 && static_cast<size_t>(length) < size;
}

// The first line of the file name in folder; "" when there is none.
static void line_in(const char *folder, const char *name, char *text, size_t size)
{
    char file[PATH_MAX];
    text[0] = '\0';
    if (joined(file, sizeof file, folder, name))
        posix_first_line(file, text, size);
}

static void append(char *text, size_t size, const char *separator, const char *part)
{
    if (part[0] == '\0')
        return;
    size_t used = strlen(text);
    snprintf(text + used, size - used, "%s%s", used > 0 ? separator : "", part);
}

// "maker product, serial S" of the USB device that device sits in, as far
// as it says; 0 when it sits in none.
static int describe_usb(const char *device, char *text, size_t size)
{
    char path[PATH_MAX];
    if (realpath(device, path) == nullptr)
        return 0;
    char file[PATH_MAX];
    for (;;) {
        if (!joined(file, sizeof file, path, "idVendor"))
            return 0;
        if (access(file, F_OK) == 0)
            break;
        char *last = strrchr(path, '/');
        if (last == nullptr || last == path)
            return 0;
        *last = '\0';
    }
    char part[TEXT_SIZE];
    text[0] = '\0';
    for (const char *name : {"manufacturer", "product"}) {
        line_in(path, name, part, sizeof part);
        append(text, size, " ", part);
    }
    line_in(path, "serial", part, sizeof part);
    if (part[0] != '\0') {
        char serial[TEXT_SIZE + 8];
        snprintf(serial, sizeof serial, "serial %s", part);
        append(text, size, ", ", serial);
    }
    if (text[0] == '\0')
        snprintf(text, size, "USB device");
    return 1;
}

// What the system says of terminal name, which has a device behind it.
static void describe(const char *tty, char *text, size_t size)
{
    char path[PATH_MAX];
    if (joined(path, sizeof path, tty, "device") && describe_usb(path, text, size))
        return;
    // The 8250 driver makes its ttyS ports whether or not a UART answers;
    // one where none did has type 0.
    char type[16];
    line_in(tty, "type", type, sizeof type);
    if (type[0] != '\0')
        snprintf(text, size, "%s", strcmp(type, "0") == 0 ? "no device" : "UART");
    else
        snprintf(text, size, "serial device");
}

// 1 when terminal name is one the kernel writes its messages to, as
// class/tty/console/active lists them: a program on it would share the
// line with the kernel's console.
static int is_kernel_console(const char *name)
{
    char path[PATH_MAX];
    char active[256];
    if (snprintf(path, sizeof path, "%s/class/tty/console/active", sysfs_root) >=
        static_cast<int>(sizeof path))
        return 0;
    posix_first_line(path, active, sizeof active);
    char *rest = nullptr;
    for (char *word = strtok_r(active, " ", &rest); word != nullptr;
         word = strtok_r(nullptr, " ", &rest)) {
        if (strcmp(word, name) == 0)
            return 1;
    }
    return 0;
}

// What keeps this user from opening device, as "owner:group, mode 0660";
// "" when the user may open it (or it is not there to say).
static void rights_lacking(const char *device, char *text, size_t size)
{
    text[0] = '\0';
    struct stat st;
    if (faccessat(AT_FDCWD, device, R_OK | W_OK, AT_EACCESS) == 0 ||
        (errno != EACCES && errno != EPERM) || stat(device, &st) != 0)
        return;
    char owner[32];
    char group[32];
    posix_user_name(st.st_uid, owner, sizeof owner);
    posix_group_name(st.st_gid, group, sizeof group);
    snprintf(text, size, "%s:%s, mode %04o", owner, group,
             static_cast<unsigned int>(st.st_mode & 07777));
}

enum { LINKS_LOOKED_AT = 256, STABLE_NAME_SIZE = 256 };

// The name that stays for device name whatever order the devices came in:
// its link in by-id (the adapter's own), else in by-path (the socket it is
// in); "" for none, and for a name too long to show whole.  Each folder is
// read for a bounded number of entries, and each link read, never
// followed.
static void stable_name(const char *name, char *link, size_t size)
{
    link[0] = '\0';
    for (const char *kind : {"by-id", "by-path"}) {
        char folder[PATH_MAX];
        if (!joined(folder, sizeof folder, serial_links_root, kind))
            return;
        DIR *entries = opendir(folder);
        if (entries == nullptr)
            continue;
        struct dirent *entry;
        for (int looked = 0;
             link[0] == '\0' && looked < LINKS_LOOKED_AT && (entry = readdir(entries)) != nullptr;
             looked++) {
            char path[PATH_MAX];
            char target[PATH_MAX];
            if (entry->d_name[0] == '.' || !joined(path, sizeof path, folder, entry->d_name))
                continue;
            ssize_t length = readlink(path, target, sizeof target - 1);
            if (length <= 0)
                continue;
            target[length] = '\0';
            const char *last = strrchr(target, '/');
            if (strcmp(last != nullptr ? last + 1 : target, name) == 0 &&
                snprintf(link, size, "%s", path) >= static_cast<int>(size))
                link[0] = '\0';
        }
        (void)closedir(entries);
        if (link[0] != '\0')
            return;
    }
}

static int has_device(const char *tty)
{
    char path[PATH_MAX];
    struct stat entry;
    return joined(path, sizeof path, tty, "device") && lstat(path, &entry) == 0;
}

static void print_port(const char *name, const char *tty)
{
    char device[PATH_MAX];
    if (snprintf(device, sizeof device, "%.*s%s", comport_prefix_length, comports[0], name) < 0)
        return;
    char number[24] = "";
    for (int i = 0; i < COMPORT_COUNT; i++) {
        if (strcmp(comports[i], device) == 0)
            snprintf(number, sizeof number, "port %d", i + 1);
    }
    char text[TEXT_SIZE * 4];
    describe(tty, text, sizeof text);
    if (is_kernel_console(name))
        append(text, sizeof text, ", ", "the kernel's console");
    char stays[STABLE_NAME_SIZE];
    stable_name(name, stays, sizeof stays);
    if (stays[0] != '\0') {
        char named[STABLE_NAME_SIZE + 32];
        snprintf(named, sizeof named, "name that stays: %s", stays);
        append(text, sizeof text, "; ", named);
    }
    char rights[96];
    rights_lacking(device, rights, sizeof rights);
    if (rights[0] != '\0') {
        char lacking[128];
        snprintf(lacking, sizeof lacking, "this user may not open it (%s)", rights);
        append(text, sizeof text, "; ", lacking);
    }
    // An adapter's strings are the maker's to program, and the kernel
    // passes them on as they are.
    char shown_device[PATH_MAX];
    char shown[TEXT_SIZE * 4];
    shown_text(device, shown_device, static_cast<int>(sizeof shown_device));
    shown_text(text, shown, static_cast<int>(sizeof shown));
    printf("%-20s %-8s %s\n", shown_device, number, shown);
}

int ComportPrintPorts(void)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s/class/tty", sysfs_root);
    struct dirent **names;
    int count = scandir(folder, &names, nullptr, versionsort);
    if (count < 0)
        return 0;
    int listed = 0;
    for (int i = 0; i < count; i++) {
        char tty[PATH_MAX];
        if (names[i]->d_name[0] != '.' && joined(tty, sizeof tty, folder, names[i]->d_name) &&
            has_device(tty)) {
            print_port(names[i]->d_name, tty);
            listed++;
        }
        free(names[i]);
    }
    free(names);
    return listed;
}
