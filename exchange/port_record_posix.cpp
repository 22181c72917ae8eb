// SPDX-License-Identifier: MIT
// The record's folder on Linux: one per user, whatever the environment:
// .cache/cardline in the home the user database gives (not $HOME, which
// sudo and services set their own way), else /tmp/cardline-UID for a user
// without a home of their own.  Either is made with mode 0700 and used only
// while it is a folder of this user's that no one else can write, and never
// through a symbolic link.  A test build names a variable that points the
// folder elsewhere.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port_record.h"

#ifndef RECORD_ROOT_VARIABLE
#define RECORD_ROOT_VARIABLE ""
#endif

static const char *const root_variable = RECORD_ROOT_VARIABLE;

static int record_fd = -1;

// A folder of this user's that others may use too, refused: named when no
// folder can be used, with what to do.
static char open_to_others[4096];
static unsigned open_mode;

// 1 when st is a folder of this user's that only this user can use.
static int own_private_folder(const struct stat *st)
{
    return S_ISDIR(st->st_mode) && st->st_uid == geteuid() && (st->st_mode & 077) == 0;
}

// The folder, opened without following a link: its descriptor, or -1.
static int open_folder(const char *path)
{
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return -1;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const int known = fstat(fd, &st) == 0;
    if (!known || !own_private_folder(&st)) {
        if (known && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && open_to_others[0] == '\0') {
            snprintf(open_to_others, sizeof open_to_others, "%s", path);
            open_mode = static_cast<unsigned>(st.st_mode & 07777);
        }
        (void)close(fd);
        return -1;
    }
    return fd;
}

// Another user could write a record that holds or misleads this user's
// runs: the folder is not used, and the run goes on as after an unknown
// one, which costs the protection against an earlier run's late answer.
static void tell_open_to_others(void)
{
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", open_mode);
    fprintf(stderr,
            "the record folder %s is open to others (mode %s), so this run cannot know what "
            "the last one left owed: chmod 700 %s\n",
            open_to_others, mode, open_to_others);
}

// path joined from two parts into path_size bytes; 0 when it does not fit.
static int joined(char *path, size_t path_size, const char *first, const char *second)
{
    int length = snprintf(path, path_size, "%s%s", first, second);
    return length > 0 && static_cast<size_t>(length) < path_size;
}

static int record_folder(void)
{
    char path[4096];
    if (root_variable[0] != '\0') {
        const char *root = getenv(root_variable);
        if (root == nullptr || root[0] != '/' || !joined(path, sizeof path, root, "/cardline"))
            return -1;
        return open_folder(path);
    }
    const struct passwd *user = getpwuid(geteuid());
    if (user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' &&
        joined(path, sizeof path, user->pw_dir, "/.cache")) {
        // .cache is the user's own to keep as they like; only the folder in
        // it is held to the rules.
        if (mkdir(path, 0700) == 0 || errno == EEXIST) {
            int folder = joined(path, sizeof path, user->pw_dir, "/.cache/cardline")
                             ? open_folder(path)
                             : -1;
            if (folder >= 0)
                return folder;
        }
    }
    snprintf(path, sizeof path, "/tmp/cardline-%u", static_cast<unsigned>(geteuid()));
    return open_folder(path);
}

int record_file_open(const char *name)
{
    open_to_others[0] = '\0';
    int folder = record_folder();
    if (folder < 0 && open_to_others[0] != '\0')
        tell_open_to_others();
    if (folder < 0)
        return 0;
    record_fd = openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    (void)close(folder);
    if (record_fd < 0)
        return 0;
    struct stat st;
    if (fstat(record_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        record_file_close();
        return 0;
    }
    return 1;
}

int record_file_read(char *bytes, int size, int *got)
{
    ssize_t r;
    do
        r = pread(record_fd, bytes, static_cast<size_t>(size), 0);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return 0;
    *got = static_cast<int>(r);
    return 1;
}

int record_file_write(const char *bytes, int size, int sync)
{
    ssize_t r;
    do
        r = pwrite(record_fd, bytes, static_cast<size_t>(size), 0);
    while (r < 0 && errno == EINTR);
    if (r != size)
        return 0;
    return !sync || fdatasync(record_fd) == 0;
}

void record_file_close(void)
{
    if (record_fd >= 0)
        (void)close(record_fd);
    record_fd = -1;
}
