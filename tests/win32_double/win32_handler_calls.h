// SPDX-License-Identifier: MIT
// What the console handler did on its own thread, as the double recorded it.
#pragma once

#include <cstdint>

#include "kernel32_double.h"

// 1 when a call made on the console handler's thread touched the port's
// handle or did anything but set an event or wait for the run's end.
inline bool handler_touched_the_port()
{
    const unsigned long long handle = reinterpret_cast<std::uintptr_t>(kernel32::port_handle());
    for (const kernel32::Call &call : kernel32::calls()) {
        if (!call.from_handler)
            continue;
        if (call.name != "SetEvent" && call.name != "WaitForSingleObject")
            return true;
        if (!call.args.empty() && call.args[0] == handle)
            return true;
    }
    return false;
}
