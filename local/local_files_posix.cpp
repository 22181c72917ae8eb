// SPDX-License-Identifier: MIT
// Names as the user typed them: on POSIX the bytes of argv, which every
// call takes as they are.
#include <cstdio>

#include <sys/stat.h>

#include "local.h"

void command_line_as_typed(int *, char ***) {}

const char *card_path_as_sent(const char *typed) { return typed; }

FILE *open_local_file(const char *path, const char *mode) { return fopen(path, mode); }

int local_is_folder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char *local_name_shown(const char *path) { return path; }

long long local_file_size(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}
