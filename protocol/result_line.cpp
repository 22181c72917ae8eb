#include <climits>
#include <cstdio>

#include "answer_header.h"
#include "sdproto.h"

enum { BLANK_PREFIX = 8 };

int SDoutputResultLine(void)
{
    set_answer_status(SD_NO_STATUS);
    int status;
    int count;
    if (!read_answer_header(&status, &count, INT_MAX))
        return -1;
    set_answer_status(status);
    if (status == SD_NO_STATUS)
        return -1;
    int result = -1;
    if (status == SD_ER) {
        puts("\nERROR ");
        result = 1;
    }
    for (int i = 0; i < count; i++) {
        int byte = rx_wait(port);
        if (byte < 0) {
            putchar('\n'); // end the partial line before the caller's message
            return -1;
        }
        if (i < BLANK_PREFIX && byte != ' ')
            result = 0;
        putchar(byte);
    }
    if (count > 0) {
        if (status == SD_ER)
            result = 1;
        if (count == 1)
            result = -1;
    }
    putchar('\n');
    return result;
}
