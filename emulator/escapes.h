// SPDX-License-Identifier: MIT
// The escapes of the transcript and of fault options that take bytes.
#pragma once

#include <string>

namespace cardemu {

// Reads "\r", "\n", "\t", "\\" and "\xHH" escapes.
std::string unescape(const std::string &text);

// Printable ASCII as it is, everything else escaped as above.
std::string escape(const std::string &bytes);

} // namespace cardemu
