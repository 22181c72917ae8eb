// SPDX-License-Identifier: MIT
#include "windows_device_names.h"

#include <cstring>

// Windows reads a name's stem, the part before its first dot or colon,
// without its trailing spaces; what follows is an extension, empty or not,
// or the colon DOS put after a device ("NUL:").
static size_t stem_length(const char *name)
{
    size_t length = strcspn(name, ".:");
    while (length > 0 && name[length - 1] == ' ')
        length--;
    return length;
}

// ASCII letters alike in either case, whatever the locale says.
static int same_ascii(const char *text, const char *word, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        char a =
            text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (a != word[i])
            return 0;
    }
    return 1;
}

static int same_letters(const char *stem, const char *word, size_t length)
{
    return strlen(word) == length && same_ascii(stem, word, length);
}

// COM or LPT and one digit, 0 to 9 or a superscript 1 to 3 (UTF-8).
static int is_numbered_port(const char *stem, size_t length)
{
    if (length < 4 || (!same_ascii(stem, "COM", 3) && !same_ascii(stem, "LPT", 3)))
        return 0;
    const char *digit = stem + 3;
    if (length == 4)
        return digit[0] >= '0' && digit[0] <= '9';
    static const char *const superscripts[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (const char *superscript : superscripts) {
        if (length == 5 && strncmp(digit, superscript, 2) == 0)
            return 1;
    }
    return 0;
}

int is_bare_windows_device_name(const char *name)
{
    return is_windows_device_name(name) && name[stem_length(name)] == '\0';
}

int is_windows_device_name(const char *name)
{
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    size_t length = stem_length(name);
    for (const char *device : devices) {
        if (same_letters(name, device, length))
            return 1;
    }
    return is_numbered_port(name, length);
}
