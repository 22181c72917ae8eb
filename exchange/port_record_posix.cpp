// SPDX-License-Identifier: MIT
// The record's folder on Linux: $XDG_RUNTIME_DIR/cardline, else
// cardline-UID under the temporary folder; either made with mode 0700 and
// used only while it is a folder of this user's that no one else can
// write, and never through a symbolic link.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port_record.h"

static int record_fd = -1;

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
    if (fstat(fd, &st) != 0 || !own_private_folder(&st)) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

static int record_folder(void)
{
    char path[4096];
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    const char *temporary = getenv("TMPDIR");
    if (temporary == nullptr || temporary[0] != '/')
        temporary = "/tmp";
    int length = runtime != nullptr && runtime[0] == '/'
                     ? snprintf(path, sizeof path, "%s/cardline", runtime)
                     : snprintf(path, sizeof path, "%s/cardline-%u", temporary,
                                static_cast<unsigned>(geteuid()));
    if (length < 0 || length >= static_cast<int>(sizeof path))
        return -1;
    return open_folder(path);
}

int record_file_open(const char *name)
{
    int folder = record_folder();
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
