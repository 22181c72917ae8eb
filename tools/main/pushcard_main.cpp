#include "tool.h"

int main(int argc, char **argv) { return pushcard_run(argc, argv); }
