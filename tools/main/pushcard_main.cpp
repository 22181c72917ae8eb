// SPDX-License-Identifier: MIT
#include "tool.h"

// pushcard_run goes in uncalled; what tool_main returns is the exit status.
int main(int argc, char **argv) { return tool_main(pushcard_run, argc, argv); }
