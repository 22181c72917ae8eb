// SPDX-License-Identifier: MIT
#include "escapes.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace cardemu {

namespace {

// Each byte with a letter of its own, and that letter.
const std::pair<char, char> kNamed[] = {{'\r', 'r'}, {'\n', 'n'}, {'\t', 't'}, {'\\', '\\'}};

} // namespace

std::string unescape(const std::string &text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i++) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        char c = text[++i];
        // Both digits must be there: "\x41" gives "A", while "\x4" falls through and gives "x4".
        if (c == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            continue;
        }
        char byte = c; // an escaped character stands for itself
        for (const auto &[named, letter] : kNamed)
            if (letter == c)
                byte = named;
        bytes += byte;
    }
    return bytes;
}

std::string escape(const std::string &bytes)
{
    std::string text;
    // Taken as unsigned, a byte such as 0xE9 prints as "\xE9"; a negative char would be widened to
    // eight hex digits and not fit in hex.
    for (unsigned char c : bytes) {
        bool named = false;
        for (const auto &[byte, letter] : kNamed)
            if (static_cast<char>(c) == byte) {
                text += std::string("\\") + letter;
                named = true;
            }
        if (named)
            continue;
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
            continue;
        }
        // Holds the backslash, the x, two digits and the terminator.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        text += hex;
    }
    return text;
}

} // namespace cardemu
