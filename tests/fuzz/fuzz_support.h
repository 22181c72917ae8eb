// SPDX-License-Identifier: MIT
// Runs a reader on fuzz input through the scripted port, with standard output
// caught in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "scripted_port.h"
#include "sdproto.h"

// The line fails once the input is used up, so a reader never waits.
inline void script_line(const std::uint8_t *data, std::size_t size)
{
    port = 0;
    answer_timeout = 1000;
    scripted::reset();
    scripted::feed(std::string(reinterpret_cast<const char *>(data), size));
    scripted::fail_when_exhausted();
}

template <typename F> std::string caught_stdout(F &&f)
{
    char *text = nullptr;
    std::size_t length = 0;
    FILE *memory = open_memstream(&text, &length);
    FILE *saved = stdout;
    stdout = memory;
    f();
    std::fflush(memory);
    stdout = saved;
    std::fclose(memory);
    std::string out(text, length);
    std::free(text);
    return out;
}

inline std::size_t consumed(std::size_t size) { return size - scripted::unread().size(); }
