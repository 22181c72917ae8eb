// SPDX-License-Identifier: MIT
// Names as the user typed them: on POSIX the bytes of argv, which every
// call takes as they are.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local.h"

void command_line_as_typed(int *, char ***) {}

const char *card_path_as_sent(const char *typed) { return typed; }

FILE *open_local_file(const char *path, const char *mode)
{
    if (strcmp(path, "-") != 0)
        return fopen(path, mode);
    int fd = fcntl(mode[0] == 'r' ? STDIN_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        int saved = errno;
        (void)close(fd);
        errno = saved;
    }
    return file;
}

int local_is_folder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The C library's stdout is a variable of its own here: pointed at
// standard error, every printf, puts and putchar follows it, and the copy
// written to the descriptor of standard output is all that goes there.
void messages_to_standard_error(int on)
{
    static FILE *output = nullptr;
    fflush(stdout);
    if (on && output == nullptr) {
        output = stdout;
        stdout = stderr;
    } else if (!on && output != nullptr) {
        stdout = output;
        output = nullptr;
    }
}

int local_is_standard_output(const char *path)
{
    if (strcmp(path, "-") == 0)
        return 1;
    struct stat target;
    struct stat output;
    return stat(path, &target) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           target.st_dev == output.st_dev && target.st_ino == output.st_ino;
}

int local_folder_missing(const char *path)
{
    char folder[PATH_MAX];
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof folder)
        return 0;
    memcpy(folder, path, length + 1);
    if (folder[length - 1] != '/') {
        char *slash = strrchr(folder, '/');
        if (slash == nullptr)
            return 0; // the current folder
        slash[1] = '\0';
    }
    struct stat st;
    if (stat(folder, &st) == 0)
        return 0;
    return errno == ENOENT || errno == ENOTDIR;
}

const char *local_name_shown(const char *path) { return path; }

long long local_file_size(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}
