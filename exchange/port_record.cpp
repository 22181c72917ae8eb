// SPDX-License-Identifier: MIT
// The record's one line: a fixed size, so that every update is one write
// in place, and a check over the rest, so that a write cut short (a crash,
// a full disk) reads as unknown, never as clear.
#include "port_record.h"

#include <cstdio>
#include <cstring>

#include "rs232.h"

// The kinds of end the record tells apart, as its file names them, each
// with the end it stands for when read back.
static const struct {
    const char *name;
    RunEnd end;
} kinds[] = {
    {"clean", END_EXACT},
    {"underway", END_UNDERWAY},
    {"no-answer", END_NO_ANSWER},
    {"silent", END_DEVICE_SILENT},
    {"stopped", END_STOPPED_UNFINISHED},
    {"stopped-2", END_STOPPED_TWICE},
    {"garbled", END_GARBLED},
    {"lost-line", END_LINE_LOST},
    {"out-of-step", END_OUT_OF_STEP},
};
// How the record keeps how a step ended: as one of the ends its file
// names, or END_KINDS for an end that leaves the line as the step before.
static RunEnd kept_as(RunEnd end)
{
    switch (end) {
    case END_EXACT:
    case END_ANSWERED:
    case END_REFUSED:
    case END_BEYOND_ASKED:
    case END_STOPPED_ANSWERED: return END_EXACT;
    case END_GARBLED:
    case END_ANSWER_UNFINISHED:
    case END_TOO_LONG:
    case END_LINE_FAULT:
    case END_NOT_QUIET: return END_GARBLED;
    case END_LINE_LOST:
    case END_STOPPED_LINE_LOST: return END_LINE_LOST;
    case END_OUT_OF_STEP:
    case END_STILL_ANSWERING: return END_OUT_OF_STEP;
    case END_UNDERWAY:
    case END_NO_ANSWER:
    case END_DEVICE_SILENT:
    case END_STOPPED_UNFINISHED:
    case END_STOPPED_TWICE: return end;
    case END_STOPPED:
    case END_LOCAL_FAILED:
    case END_KINDS: break;
    }
    return END_KINDS;
}

static const char *name_of(RunEnd kept)
{
    for (const auto &kind : kinds)
        if (kind.end == kept)
            return kind.name;
    return "";
}

enum { RECORD_SIZE = 88, RECORD_ROOM = 128 };

static int record_open; // the file is open
static unsigned long long device_hash;
static PortRecord found;
static RunEnd noted = END_KINDS; // nothing to write: the run sent and waited for nothing
static int requests_sent;
static long long last_left_at;

// FNV-1a: enough to tell one device's record from another's and to see a
// torn line; nothing here is secret.
static unsigned long long fnv1a64(const char *text, size_t size)
{
    unsigned long long hash = 14695981039346656037ULL;
    for (size_t i = 0; i < size; i++) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The line of a record; RECORD_SIZE bytes and a terminator in line.
static void format_record(char *line, int owed, RunEnd kept, long long left_at)
{
    char body[RECORD_ROOM - 16]; // room for the check and the line end
    snprintf(body, sizeof body, "cardline-port-record 1 %-5s %-11s %020lld %016llx ",
             owed ? "owed" : "clear", name_of(kept), left_at, device_hash);
    unsigned check = static_cast<unsigned>(fnv1a64(body, strlen(body)) & 0xFFFFFFFFu);
    snprintf(line, RECORD_ROOM, "%s%08x\n", body, check);
}

static RunEnd kept_named(const char *name)
{
    for (const auto &kind : kinds)
        if (strcmp(name, kind.name) == 0)
            return kind.end;
    return END_KINDS;
}

// What a line read from the file says; unknown unless it is a whole record
// of this device, exactly as this program writes one.
static PortRecord parse_record(const char *line, int size)
{
    PortRecord record = {0, 0, END_EXACT, 0};
    char state[8], left[16];
    long long left_at = 0;
    unsigned long long hash = 0;
    unsigned check = 0;
    if (size != RECORD_SIZE || memchr(line, '\0', static_cast<size_t>(size)) != nullptr)
        return record;
    char text[RECORD_ROOM];
    memcpy(text, line, RECORD_SIZE);
    text[RECORD_SIZE] = '\0';
    if (sscanf(text, "cardline-port-record 1 %7s %15s %lld %llx %x", state, left, &left_at, &hash,
               &check) != 5)
        return record;
    RunEnd kept = kept_named(left);
    int owed = strcmp(state, "owed") == 0;
    if (kept == END_KINDS || hash != device_hash || (!owed && strcmp(state, "clear") != 0))
        return record;
    char again[RECORD_ROOM];
    format_record(again, owed, kept, left_at);
    if (strcmp(again, text) != 0)
        return record;
    // A clear record says clean, and only a clean end writes one.
    if (owed == (kept == END_EXACT))
        return record;
    return PortRecord{1, owed, kept, left_at};
}

// The file name of a device's record: "port-" and its key, with every byte
// outside letters, digits and '-' written as '_' and two hex digits, so
// that no two keys share a file.  The prefix matters on Windows, where a
// file called COM3, with or without an extension, is the port itself.
static int record_file_name(const char *key, char *name, size_t size)
{
    size_t length = static_cast<size_t>(snprintf(name, size, "port-"));
    for (; *key != '\0'; key++) {
        unsigned char c = static_cast<unsigned char>(*key);
        int plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        int written = plain ? snprintf(name + length, size - length, "%c", c)
                            : snprintf(name + length, size - length, "_%02X", c);
        if (written < 0 || static_cast<size_t>(written) >= size - length)
            return 0;
        length += static_cast<size_t>(written);
    }
    return 1;
}

// What the record's check names: the device, the one that had its key
// before it, and the boot the times count from.
static unsigned long long identity_hash(const char *key, const char *instance)
{
    char boot[64];
    if (!ComportClockBoot(boot, sizeof boot))
        boot[0] = '\0';
    char identity[RECORD_ROOM * 3];
    snprintf(identity, sizeof identity, "%s\n%s\n%s", key, instance, boot);
    return fnv1a64(identity, strlen(identity));
}

void port_record_open(const char *key, const char *instance)
{
    found = PortRecord{0, 0, END_EXACT, 0};
    noted = END_KINDS;
    requests_sent = 0;
    last_left_at = 0;
    record_open = 0;
    char name[RECORD_ROOM];
    if (key[0] == '\0' || !record_file_name(key, name, sizeof name))
        return;
    device_hash = identity_hash(key, instance);
    record_open = record_file_open(name);
    if (!record_open)
        return;
    char line[RECORD_ROOM];
    int got = 0;
    if (record_file_read(line, sizeof line, &got))
        found = parse_record(line, got);
}

PortRecord port_record_found(void) { return found; }

static void write_record(int owed, RunEnd kept, long long left_at, int sync)
{
    if (!record_open)
        return;
    char line[RECORD_ROOM];
    format_record(line, owed, kept, left_at);
    (void)record_file_write(line, RECORD_SIZE, sync);
}

void port_record_request_sent(long long left_at)
{
    // The first write of a run turns a clear record owed: it must outlast
    // a power loss.  Later ones only move the time, and a record found
    // owed is owed on the disk already.
    write_record(1, END_UNDERWAY, left_at, !requests_sent && !found.owed);
    requests_sent = 1;
    last_left_at = left_at;
}

void port_record_note(RunEnd end)
{
    RunEnd kept = kept_as(end);
    // Until the run has found the line quiet or sent on it, the line is
    // the last run's, and so is what the record says of it.
    if (kept == END_KINDS || (noted == END_KINDS && !requests_sent && kept != END_EXACT))
        return;
    noted = kept;
}

void port_record_close(void)
{
    if (noted != END_KINDS) {
        long long left_at = requests_sent ? last_left_at : found.request_left_at;
        write_record(noted != END_EXACT, noted, left_at, 0);
    }
    if (record_open)
        record_file_close();
    record_open = 0;
}
