// The module's transfers, each one read or write of the platform backend.
#include "backend.h"
#include "rs232.h"

enum { POLL_MAX = 4096 };

int SendByte(int index, unsigned char byte) { return port_write(index, &byte, 1) == 1 ? 1 : 0; }

int ReceiveByte(int index)
{
    unsigned char byte;
    if (port_read(index, &byte, 1) != 1)
        return -1;
    return byte;
}

int PollComport(int index, unsigned char *buf, int size)
{
    if (size > POLL_MAX)
        size = POLL_MAX;
    return port_read(index, buf, size);
}

int SendBuf(int index, const unsigned char *buf, int size) { return port_write(index, buf, size); }
