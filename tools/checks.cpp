#include <cstdio>
#include <cstring>

#include "rs232.h"
#include "sdproto.h"
#include "tool.h"

// A CR ends a request on the wire: the rest of the operand would be read by
// the card server as a request of its own.
int card_path_ok(const char *path)
{
    if (strchr(path, '\r') == nullptr)
        return 1;
    puts("Error: sdpathfilename must not contain a carriage return");
    return 0;
}

int answer_failed(void)
{
    switch (SDanswerStatus()) {
    case SD_NO_STATUS:
        // Line noise in place of "OK" or "ER": a reader's result of 0 would
        // pass for an empty success and end a copy as if it were complete.
        puts("Error: garbled answer from sd-server");
        return 1;
    case SD_SILENT:
        puts("Error: no answer from sd-server");
        return 1;
    case SD_LINE_DOWN:
        printf("Error: lost the line to sd-server on %s\n", ShortportName(port));
        return 1;
    case SD_TOO_LONG:
        printf("Error: answer from sd-server longer than %d bytes\n", SD_PAYLOAD_MAX);
        return 1;
    default:
        return 0;
    }
}

int answer_refused(void) { return SDanswerStatus() == SD_ER; }
