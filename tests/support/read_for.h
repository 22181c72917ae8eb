// SPDX-License-Identifier: MIT
// Whatever a descriptor delivers within a time, for tests that read a line.
#pragma once

#include <string>

std::string read_for(int fd, int ms);
