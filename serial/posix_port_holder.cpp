// SPDX-License-Identifier: MIT
// The walk never follows a descriptor to its file: a stat() through
// /proc/PID/fd/N asks the target's file system, and one that has stopped
// answering (a dead NFS or sshfs server, a hung FUSE mount) would hold the
// run there for good, beyond the reach of any stop or even SIGKILL.  What
// the walk reads instead is the link's text, which the kernel writes from
// its own table, and for a pseudo-terminal's master /proc's fdinfo.  The
// walk is bounded in time and ends at a stop, like every other wait.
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

#include "posix_device_key.h"
#include "posix_system_files.h"
#include "rs232.h"

enum {
    PTY_SLAVE_MAJOR = 136, // the first of the pseudo-terminal slaves' majors
    HOLDER_LOOK_MS = 200,  // then the message goes without the holder's name
};

// The pseudo-terminal number of a slave device, or -1 for any other device.
static long pty_number(dev_t device)
{
    if (!posix_is_pty_slave(device))
        return -1;
    return static_cast<long>(major(device) - PTY_SLAVE_MAJOR) * 256 + minor(device);
}

// The pseudo-terminal whose master descriptor fd of process pid is, or -1.
static long master_of(long pid, long fd)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%ld/fdinfo/%ld", proc_root, pid, fd);
    char index[32];
    if (!posix_keyed_line(path, "tty-index:", index, sizeof index))
        return -1;
    char *end;
    long number = strtol(index, &end, 10);
    return end == index || number < 0 ? -1 : number;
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

// 1 when the link text names the pseudo-terminal multiplexer, whose
// descriptors are masters (/dev/ptmx, or a devpts instance's own ptmx).
static int is_ptmx(const char *target)
{
    const char *last = strrchr(target, '/');
    return last != nullptr && strcmp(last, "/ptmx") == 0;
}

// The device being looked for: its path as the kernel writes a
// descriptor's link, and its pseudo-terminal number (-1 for none).
struct Sought {
    char path[PATH_MAX];
    long pty;
    long long deadline;
};

static int look_ended(const Sought *sought)
{
    return ComportInterrupted() || ComportClockMs() >= sought->deadline;
}

enum Hold { HOLDS_NOT, HOLDS_LINE, HOLDS_MASTER };

// How process pid holds the device: not, as a program on the line, or as
// the master end of its pseudo-terminal (which it may hold besides).
static Hold how_held(long pid, const Sought *sought)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%ld/fd", proc_root, pid);
    DIR *fds = opendir(path);
    if (fds == nullptr)
        return HOLDS_NOT;
    Hold hold = HOLDS_NOT;
    for (struct dirent *entry = readdir(fds); entry != nullptr && !look_ended(sought);
         entry = readdir(fds)) {
        long fd = number_named(entry->d_name);
        if (fd < 0)
            continue;
        char link[PATH_MAX + 32];
        snprintf(link, sizeof link, "%s/%ld", path, fd);
        char target[PATH_MAX];
        ssize_t length = readlink(link, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        if (sought->pty >= 0 && is_ptmx(target) && master_of(pid, fd) == sought->pty) {
            hold = HOLDS_MASTER;
            break;
        }
        if (strcmp(target, sought->path) == 0)
            hold = HOLDS_LINE;
    }
    closedir(fds);
    return hold;
}

static void name_holder(long pid, char *text, size_t size)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%ld/comm", proc_root, pid);
    char name[64];
    posix_first_line(path, name, sizeof name);
    char shown[64];
    shown_text(name, shown, static_cast<int>(sizeof shown));
    snprintf(text, size, "%s, pid %ld", shown[0] != '\0' ? shown : "?", pid);
}

int posix_port_holder(const char *path, char *text, size_t size)
{
    // The device's own path, as a descriptor's link shows it: the name
    // given may be a link to it (by-id, by-path, a test's table link).
    static Sought sought;
    struct stat st;
    if (realpath(path, sought.path) == nullptr || stat(sought.path, &st) != 0 ||
        !S_ISCHR(st.st_mode))
        return 0;
    sought.pty = pty_number(st.st_rdev);
    sought.deadline = ComportClockMs() + HOLDER_LOOK_MS;
    DIR *proc = opendir(proc_root);
    if (proc == nullptr)
        return 0;
    const long self = static_cast<long>(getpid());
    int found = 0;
    for (struct dirent *entry = readdir(proc); entry != nullptr && !found && !look_ended(&sought);
         entry = readdir(proc)) {
        long pid = number_named(entry->d_name);
        if (pid < 0 || pid == self)
            continue;
        if (how_held(pid, &sought) == HOLDS_LINE) {
            name_holder(pid, text, size);
            found = 1;
        }
    }
    closedir(proc);
    return found;
}
