// SPDX-License-Identifier: MIT
#include "posix_system_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads short text files into the caller's buffer, cut to its size; posix_number_in parses what
// posix_first_line leaves, so an unreadable file, read as "", comes out as -1.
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

int posix_keyed_line(const char *path, const char *key, char *text, size_t size)
{
    FILE *file = fopen(path, "re");
    if (file == nullptr)
        return 0;
    const size_t key_length = strlen(key);
    char line[128];
    int found = 0;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, key, key_length) != 0)
            continue;
        // White space after the key stays: "tty-index:\t3" gives "\t3", which strtol skips.
        snprintf(text, size, "%s", line + key_length);
        text[strcspn(text, "\r\n")] = '\0';
        found = 1;
    }
    fclose(file);
    return found;
}

long posix_number_in(const char *path)
{
    char text[64];
    posix_first_line(path, text, sizeof text);
    char *end;
    long value = strtol(text, &end, 10);
    // Without digits strtol leaves end at text, which tells an empty file from one holding 0.
    return end == text ? -1 : value;
}
