// SPDX-License-Identifier: MIT
// The line a run prints while it waits for an answer an earlier run may
// still get, whose seconds vary with when the wait began.
#pragma once

#include <string>

// 1 when said is "Waiting up to N" and tail, N any number of seconds.
inline bool waiting_told(const std::string &said, const std::string &tail)
{
    const std::string head = "Waiting up to ";
    if (said.size() <= head.size() + tail.size() || said.compare(0, head.size(), head) != 0 ||
        said.compare(said.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string seconds = said.substr(head.size(), said.size() - head.size() - tail.size());
    return seconds.find_first_not_of("0123456789") == std::string::npos;
}

// 1 when said is that line for the port named port_name (its seconds
// whatever they are), ended by eol and followed by after.
inline bool owed_wait_told(const std::string &said, const std::string &port_name,
                           const std::string &eol = "\n", const std::string &after = "")
{
    return waiting_told(said, " s for sd-server on " + port_name +
                                  ": an earlier run's answer may still come" + eol + after);
}

// The same line after a run that got no answer: what is known, that the
// device did not answer, not that an answer will come.
inline bool silent_wait_told(const std::string &said, const std::string &port_name,
                             const std::string &eol = "\n", const std::string &after = "")
{
    return waiting_told(said, " s for sd-server on " + port_name +
                                  ", which did not answer the last run" + eol + after);
}
