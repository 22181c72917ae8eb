/*
 * Passes the command line straight to pullcard_run, whose result becomes the exit status.
 */
#include "tool.h"

int main(int argc, char **argv) { return pullcard_run(argc, argv); }
