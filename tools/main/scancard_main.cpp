/*
 * Prepares streams and stop handling before scancard_run, so that finish can let a caught stop
 * override its status.
 */
#include "platform.h"
#include "tool.h"

int main(int argc, char **argv)
{
    keep_standard_streams();
    catch_interruptions();
    return finish(scancard_run(argc, argv));
}
