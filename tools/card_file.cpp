#include <cstdio>

#include "sdproto.h"
#include "tool.h"

int open_card_file(char command, const char *card_path)
{
    SDsendCMD('A', command, ' ');
    SDsendStringCR(card_path);
    getResultSimple();
    if (answer_failure_reported())
        return 0;
    if (answer_refused()) {
        printf("Error: Unable to open nodefile %s\n", card_path);
        // Two spaces after the colon on purpose: scripts match the line.
        printf("Error from sd-server:  %s\n", reinterpret_cast<char *>(buffer));
        return 0;
    }
    return 1;
}
