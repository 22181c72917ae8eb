// SPDX-License-Identifier: MIT
// pullcard: copies a file on the card to a local file.
#include <cstdio>
#include <cstring>

#include "block_digests.h"
#include "card_reads.h"
#include "local.h"
#include "platform.h"
#include "progress.h"
#include "sdproto.h"
#include "tool.h"

static const char usage[] = "usage: pullcard port baud sdpathfilename localpathfilename";

// The copy under way, and where a failure of it was told: what became of
// the local file is told after it, in the same place.
static FILE *local;
static FILE *failure_told_on;

static const char *local_path;

// A block of the first read: into the local copy and, with --verify, its
// digest kept for the second.
static int write_block(const unsigned char *block, int size)
{
    if (fwrite(block, static_cast<size_t>(size), 1, local) != 1) {
        failure_told_on = report_local_file("write", local_path);
        return 0;
    }
    if (verify_asked() && !digests_take(block, size)) {
        progress_break();
        puts("Error: no memory left to keep the first read for --verify");
        return 0;
    }
    return 1;
}

// The local file: the name typed, or inside the folder typed the card
// file's last name (card_name, null for a name typed).
static const char *card_name;

// A local folder as the target, as cp and copy take it: the file goes inside
// it under the card file's last name (a card holds no name with a '\', which
// Windows takes for a '/').  Anything else is the file itself.
static const char *local_target(const char *typed, const char *card_path)
{
    static char inside[4096];
    card_name = nullptr;
    const char *name = card_path;
    for (const char *c = card_path; *c != '\0'; c++) {
        if (*c == '/' || *c == '\\')
            name = c + 1;
    }
    if (name[0] == '\0' || !local_is_folder(typed))
        return typed;
    if (!local_path_inside(typed, name, inside, sizeof inside))
        return typed;
    card_name = name;
    return inside;
}

// A name the card chose must not land on a device (on Windows a card file
// named nul.txt or com7 would be written to NUL or down a serial line); a
// name the user typed is used as typed.  Nothing is sent when it does.
static int local_name_fits(char **argv)
{
    local_path = local_target(argv[4], argv[3]);
    if (card_name == nullptr && local_typed_name_is_device(local_path)) {
        // Typed, with an extension or a colon: meant as a file of that name.
        fprintf(stderr,
                "Error: %s names a device here, not a file:\ngive another name as "
                "localpathfilename\n",
                local_name_shown(local_path));
        return 0;
    }
    if (card_name == nullptr || !local_name_is_device(card_name))
        return 1;
    fprintf(stderr,
            "Error: %s, the card file's name, names a device here, not a file:\ngive a file "
            "name as localpathfilename\n",
            local_name_shown(card_name));
    return 0;
}

// --verify puts the copy in place only once both reads agree: a target
// that can only be written as it stands (a FIFO, a device, a file in a
// folder that takes no new file) would hold the first read before that,
// so it is refused before anything is sent.  A look whose new file is
// removed again at once.
static int verify_can_keep_copy(void)
{
    if (!verify_asked())
        return 1;
    FILE *look = open_local_copy(local_path, 0);
    if (look != nullptr) {
        drop_local_copy(look);
        return 1;
    }
    if (!local_copy_only_in_place())
        return 1; // refused on its own, as the open will say
    report_verify_in_place(local_path);
    return 0;
}

// A file another program holds open is found before anything is sent, not
// once the whole transfer is over.
static int target_free(void)
{
    if (!local_target_held(local_path))
        return 1;
    fprintf(stderr, "Error: another program has localfile %s open: close it and try again\n",
            local_name_shown(local_path));
    return 0;
}

static int prepare_local_file(char **argv)
{
    return local_name_fits(argv) && target_free() && verify_can_keep_copy();
}

// What became of the local file after a failed copy (a LocalCopy), where
// the failure was told.
static void tell_local_file(FILE *where, int kind)
{
    if (interruption_is_quiet())
        return;
    const char *shown = local_name_shown(local_path);
    if (kind == LOCAL_COPY_IN_PLACE)
        fprintf(where, "the local file %s is incomplete\n", shown);
    else if (kind == LOCAL_COPY_REPLACES)
        fprintf(where, "the local file %s is left as it was\n", shown);
    else
        fprintf(where, "no local file %s is made\n", shown);
}

// The local file is created only once the card file is open, so that a
// refused card path leaves it untouched; the copy takes the target's place
// only once the whole run was exact, the end check included.
static RunEnd pull_file(char **)
{
    failure_told_on = stdout;
    local = open_local_copy(local_path, !verify_asked());
    if (local == nullptr && local_copy_only_in_place()) {
        report_verify_in_place(local_path);
        return END_LOCAL_FAILED;
    }
    if (local == nullptr) {
        report_local_file("open", local_path);
        return END_LOCAL_FAILED;
    }
    digests_begin();
    RunEnd end = fetch_blocks(write_block, -1);
    digests_end();
    return end;
}

static const char *card_shown;

// A block of the second read, against the first's digests.
static int compare_block(const unsigned char *block, int size)
{
    long long at = digests_compare(block, size);
    if (at < 0)
        return 1;
    progress_break();
    printf("Error: two reads of the card file %s differ in the block at byte %lld\n", card_shown,
           at);
    return 0;
}

// --verify: the card file read again, and the copy exact only when both
// reads agree byte for byte.  What a device stores wrong and reads the same
// both times cannot be seen from here.
static RunEnd read_again(char **argv, const char *card_path)
{
    card_shown = local_name_shown(argv[3]);
    digests_compare_begin();
    RunEnd end = read_card_file(card_path, compare_block, digests_bytes());
    if (end != END_EXACT)
        return end;
    long long at = digests_compare_end();
    if (at < 0)
        return END_EXACT;
    long long first = digests_bytes();
    long long second = digests_compared_bytes();
    long long shorter = first < second ? first : second;
    progress_break();
    if (first != second && at >= shorter / SD_BLOCK_SIZE * SD_BLOCK_SIZE)
        printf("Error: two reads of the card file %s differ in length: %lld and %lld bytes\n",
               card_shown, first, second);
    else
        printf("Error: two reads of the card file %s differ in the block at byte %lld\n",
               card_shown, at);
    return END_LOCAL_FAILED;
}

static RunEnd put_copy_in_place(RunEnd end)
{
    if (local == nullptr)
        return end;
    const int kind = local_copy_kind();
    FILE *copy = local;
    local = nullptr;
    if (end == END_EXACT && keep_local_copy(copy))
        return END_EXACT;
    if (end == END_EXACT) {
        tell_local_file(report_local_file("write", local_path), kind);
        return END_LOCAL_FAILED;
    }
    drop_local_copy(copy);
    tell_local_file(failure_told_on, kind);
    return end;
}

static const Tool pullcard = {
    usage,
    "pullcard copies a file on the card to a local file.",
    4,                        // operands
    1,                        // --progress
    3,                        // the card path
    4,                        // the local file written
    SD_OPEN_READ,             // the open request
    getResultSimple,          // reads its answer
    report_card_file_refused, // prints a refusal
    prepare_local_file,       // prepare
    pull_file,                // body
    read_again,               // verify
    put_copy_in_place,        // release
};

int pullcard_run(int argc, char **argv) { return run_tool(&pullcard, argc, argv); }
