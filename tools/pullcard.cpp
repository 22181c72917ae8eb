// SPDX-License-Identifier: MIT
// pullcard: copies a file on the card to a local file.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "progress.h"
#include "sdproto.h"
#include "tool.h"

static const char usage[] = "usage: pullcard port baud sdpathfilename localpathfilename";

// Fetches blocks until an answer with count 0; a refusal ends the copy as a
// failure and leaves what arrived before it in the local file.
static int fetch_file(FILE *local, const char *local_path)
{
    static const SDrequest get_data = {SD_GET_DATA, nullptr, nullptr, 0};
    int result;
    progress_begin(-1);
    do {
        int answered = exchange(&get_data, getResultSimple, &result);
        if (answered == EXCHANGE_FAILED)
            return 0;
        if (answered == EXCHANGE_REFUSED) {
            printf("Error: reading nodefile %s\n", SDshownText(buffer));
            return 0;
        }
        if (result > 0 && fwrite(buffer, static_cast<size_t>(result), 1, local) != 1) {
            report_local_file("write", local_path);
            return 0;
        }
        progress_moved(result);
    } while (result > 0);
    progress_end();
    return 1;
}

// A local folder as the target, as cp and copy take it: the file goes inside
// it under the card file's last name (a card holds no name with a '\', which
// Windows takes for a '/').  Anything else is the file itself.
static const char *local_target(const char *local_path, const char *card_path)
{
    static char inside[4096];
    const char *name = card_path;
    for (const char *c = card_path; *c != '\0'; c++) {
        if (*c == '/' || *c == '\\')
            name = c + 1;
    }
    if (name[0] == '\0' || !local_is_folder(local_path))
        return local_path;
    size_t length = strlen(local_path);
    int ends_in_separator =
        length > 0 && (local_path[length - 1] == '/' || local_path[length - 1] == '\\');
    int written =
        snprintf(inside, sizeof inside, "%s%s%s", local_path, ends_in_separator ? "" : "/", name);
    return written > 0 && static_cast<size_t>(written) < sizeof inside ? inside : local_path;
}

// The local file is created only once the card file is open, so that a
// refused card path leaves it untouched.
static int pull_file(char **argv)
{
    const char *local_path = local_target(argv[4], argv[3]);
    FILE *local = open_local_file(local_path, "wb");
    if (local == nullptr) {
        report_local_file("open", local_path);
        return 0;
    }
    int copied = fetch_file(local, local_path);
    if (fclose(local) != 0 && copied) {
        report_local_file("write", local_path);
        copied = 0;
    }
    return copied;
}

static const Tool pullcard = {
    usage,
    "pullcard copies a file on the card to a local file.",
    4,                        // operands
    1,                        // --progress
    3,                        // the card path
    SD_OPEN_READ,             // the open request
    getResultSimple,          // reads its answer
    report_card_file_refused, // prints a refusal
    nullptr,                  // prepare
    pull_file,                // body
    nullptr,                  // release
};

int pullcard_run(int argc, char **argv) { return run_tool(&pullcard, argc, argv); }
