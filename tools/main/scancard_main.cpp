#include "tool.h"

int main(int argc, char **argv) { return scancard_run(argc, argv); }
