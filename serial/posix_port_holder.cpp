// SPDX-License-Identifier: MIT
#include "posix_port_holder.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "posix_first_line.h"

enum {
    PTY_SLAVE_MAJOR = 136, // the majors 136 to 143 are Unix 98 pseudo-terminal slaves
    PTY_SLAVE_MAJORS = 8,
    PTMX_MAJOR = 5,
    PTMX_MINOR = 2,
};

// The pseudo-terminal number of a slave device, or -1 for any other device.
static long pty_number(dev_t device)
{
    unsigned int number = major(device);
    if (number < PTY_SLAVE_MAJOR || number >= PTY_SLAVE_MAJOR + PTY_SLAVE_MAJORS)
        return -1;
    return static_cast<long>(number - PTY_SLAVE_MAJOR) * 256 + minor(device);
}

// The pseudo-terminal whose master descriptor fd of process pid is, or -1.
static long master_of(long pid, long fd)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/fdinfo/%ld", pid, fd);
    FILE *info = fopen(path, "re");
    if (info == nullptr)
        return -1;
    long number = -1;
    char line[128];
    while (fgets(line, sizeof line, info) != nullptr) {
        if (sscanf(line, "tty-index: %ld", &number) == 1)
            break;
    }
    fclose(info);
    return number;
}

// The number an entry of /proc is named by (a process, a descriptor), or
// -1 for any other entry.
static long number_named(const char *name)
{
    if (!isdigit(static_cast<unsigned char>(name[0])))
        return -1;
    char *end;
    long number = strtol(name, &end, 10);
    return *end == '\0' && number >= 0 && number < LONG_MAX ? number : -1;
}

enum Hold { HOLDS_NOT, HOLDS_LINE, HOLDS_MASTER };

// How process pid holds device: not, as a program on the line, or as the
// master end of the pseudo-terminal pty (which it may hold besides).
static Hold how_held(long pid, dev_t device, long pty)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR *fds = opendir(path);
    if (fds == nullptr)
        return HOLDS_NOT;
    Hold hold = HOLDS_NOT;
    for (struct dirent *entry = readdir(fds); entry != nullptr; entry = readdir(fds)) {
        long fd = number_named(entry->d_name);
        char link[96];
        snprintf(link, sizeof link, "%s/%ld", path, fd);
        struct stat st;
        if (fd < 0 || stat(link, &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        if (pty >= 0 && st.st_rdev == makedev(PTMX_MAJOR, PTMX_MINOR) &&
            master_of(pid, fd) == pty) {
            hold = HOLDS_MASTER;
            break;
        }
        if (st.st_rdev == device)
            hold = HOLDS_LINE;
    }
    closedir(fds);
    return hold;
}

static void name_holder(long pid, char *text, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    char name[64];
    posix_first_line(path, name, sizeof name);
    snprintf(text, size, "%s, pid %ld", name[0] != '\0' ? name : "?", pid);
}

int posix_port_holder(const char *path, char *text, size_t size)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    long pty = pty_number(st.st_rdev);
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    const long self = static_cast<long>(getpid());
    int found = 0;
    for (struct dirent *entry = readdir(proc); entry != nullptr && !found; entry = readdir(proc)) {
        long pid = number_named(entry->d_name);
        if (pid < 0 || pid == self)
            continue;
        if (how_held(pid, st.st_rdev, pty) == HOLDS_LINE) {
            name_holder(pid, text, size);
            found = 1;
        }
    }
    closedir(proc);
    return found;
}
