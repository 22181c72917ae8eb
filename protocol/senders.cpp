/*
 * Sends the pieces of a request to the open port; callers must keep wire order.
 */
#include "rs232.h"
#include "sdproto.h"

void SDsendCMD(char c1, char c2, char c3)
{
    SendByte(port, static_cast<unsigned char>(c1));
    SendByte(port, static_cast<unsigned char>(c2));
    SendByte(port, static_cast<unsigned char>(c3));
}

void SDsendStringCR(const char *text)
{
    cprintf(port, text);
    SendByte(port, SD_CR);
}
