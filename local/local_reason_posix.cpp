// SPDX-License-Identifier: MIT
// Why a local file call failed, in the system's words.
#include <cerrno>
#include <cstring>

#include "local.h"

const char *local_file_reason(void) { return strerror(errno); }
