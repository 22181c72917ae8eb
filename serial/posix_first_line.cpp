// SPDX-License-Identifier: MIT
#include "posix_first_line.h"

#include <cstdio>
#include <cstring>

// Takes a single fgets read, so a line longer than size - 1 characters comes back cut, and an
// empty file gives "".
void posix_first_line(const char *path, char *text, size_t size)
{
    text[0] = '\0';
    FILE *file = fopen(path, "re");
    if (file == nullptr)
        return;
    if (fgets(text, static_cast<int>(size), file) == nullptr)
        text[0] = '\0';
    text[strcspn(text, "\r\n")] = '\0';
    fclose(file);
}
