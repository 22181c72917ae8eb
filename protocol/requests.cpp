// SPDX-License-Identifier: MIT
// Every request of the card server's protocol, each made of exactly the
// sender calls that fix its bytes on the wire.  Nothing else in the programs
// writes to the port.
#include <cstdio>
#include <cstring>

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

void SDsendOpenWrite(const char *card_path)
{
    SDsendCMD('A', SD_OPEN_WRITE, ' ');
    SDsendStringCR(card_path);
}

// The count in decimal digits, one SendByte each, then CR; the block follows
// in one SendBuf, whatever its bytes (CR and NUL included).
void SDsendPutData(const unsigned char *block, int size)
{
    char digits[12];
    int length = snprintf(digits, sizeof digits, "%d", size);
    SDsendCMD('A', SD_PUT_DATA, ' ');
    for (int i = 0; i < length; i++)
        SendByte(port, static_cast<unsigned char>(digits[i]));
    SendByte(port, SD_CR);
    SendBuf(port, block, size);
}

void SDsendOpenRead(const char *card_path)
{
    SDsendCMD('A', SD_OPEN_READ, ' ');
    SDsendStringCR(card_path);
}

// The count of a get-data request is always the block size.
void SDsendGetData(void)
{
    static_assert(SD_BLOCK_SIZE == 512, "get-data asks for 512 bytes");
    SDsendCMD('A', SD_GET_DATA, ' ');
    SDsendCMD('5', '1', '2');
    SendByte(port, SD_CR);
}

void SDsendBeginListing(const char *card_path)
{
    SDsendCMD('A', SD_BEGIN_LISTING, ' ');
    SDsendStringCR(card_path);
}

// The one request without an argument: CR right after the letter.
void SDsendNextEntry(void) { SDsendCMD('A', SD_NEXT_ENTRY, SD_CR); }

void SDsendRequest(const SDrequest *request)
{
    switch (request->command) {
    case SD_OPEN_WRITE: SDsendOpenWrite(request->card_path); break;
    case SD_PUT_DATA: SDsendPutData(request->block, request->size); break;
    case SD_OPEN_READ: SDsendOpenRead(request->card_path); break;
    case SD_GET_DATA: SDsendGetData(); break;
    case SD_BEGIN_LISTING: SDsendBeginListing(request->card_path); break;
    case SD_NEXT_ENTRY: SDsendNextEntry(); break;
    }
}

// 'A', the letter and what follows it: a space, the argument and CR, or CR.
int SDrequestBytes(const SDrequest *request)
{
    switch (request->command) {
    case SD_PUT_DATA: {
        int digits = 1;
        for (int size = request->size; size >= 10; size /= 10)
            digits++;
        return 3 + digits + 1 + request->size;
    }
    case SD_GET_DATA: return 7;
    case SD_NEXT_ENTRY: return 3;
    default: return 3 + static_cast<int>(strlen(request->card_path)) + 1;
    }
}
