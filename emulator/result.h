// SPDX-License-Identifier: MIT
// What a step of the emulator that can fail gives back: its value and, when
// it failed, why.  Every such step answers this way; error is empty when
// the step went well.
#pragma once

#include <string>

namespace cardemu {

template <typename T> struct Result {
    T value{};
    std::string error;
    bool ok() const { return error.empty(); }
};

// A step with no value of its own.
struct Status {
    std::string error;
    bool ok() const { return error.empty(); }
};

} // namespace cardemu
