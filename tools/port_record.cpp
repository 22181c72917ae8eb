// SPDX-License-Identifier: MIT
// The record's one line: a fixed size, so that every update is one write
// in place, and a check over the rest, so that a write cut short (a crash,
// a full disk) reads as unknown, never as clear.
#include "port_record.h"

#include <cstdio>
#include <cstring>

static const char *const left_names[LEFT_KINDS] = {
    "as-found",  "clean",   "underway",  "no-answer",   "stopped",
    "stopped-2", "garbled", "lost-line", "out-of-step",
};

enum { RECORD_SIZE = 88, RECORD_ROOM = 128 };

static int record_open; // the file is open
static unsigned long long device_hash;
static PortRecord found;
static int noted = LEFT_AS_FOUND;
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
static void format_record(char *line, int owed, int left, long long left_at)
{
    char body[RECORD_ROOM - 16]; // room for the check and the line end
    snprintf(body, sizeof body, "cardline-port-record 1 %-5s %-11s %020lld %016llx ",
             owed ? "owed" : "clear", left_names[left], left_at, device_hash);
    unsigned check = static_cast<unsigned>(fnv1a64(body, strlen(body)) & 0xFFFFFFFFu);
    snprintf(line, RECORD_ROOM, "%s%08x\n", body, check);
}

static int left_named(const char *name)
{
    for (int left = LEFT_CLEAN; left < LEFT_KINDS; left++)
        if (strcmp(name, left_names[left]) == 0)
            return left;
    return -1;
}

// What a line read from the file says; unknown unless it is a whole record
// of this device, exactly as this program writes one.
static PortRecord parse_record(const char *line, int size)
{
    PortRecord record = {0, 0, LEFT_AS_FOUND, 0};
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
    int kind = left_named(left);
    int owed = strcmp(state, "owed") == 0;
    if (kind < 0 || hash != device_hash || (!owed && strcmp(state, "clear") != 0))
        return record;
    char again[RECORD_ROOM];
    format_record(again, owed, kind, left_at);
    if (strcmp(again, text) != 0)
        return record;
    // A clear record says clean, and only a clean end writes one.
    if (owed == (kind == LEFT_CLEAN))
        return record;
    return PortRecord{1, owed, kind, left_at};
}

// The file name of a port's record: "port-" and its display name, with
// every byte a file name could misread (a separator, a dot) made '_'.  The
// prefix matters on Windows, where a file called COM3, with or without an
// extension, is the port itself.
static void record_file_name(const char *port_name, char *name, size_t size)
{
    size_t i = static_cast<size_t>(snprintf(name, size, "port-"));
    for (; *port_name != '\0' && i + 1 < size; port_name++, i++) {
        char c = *port_name;
        int plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
        name[i] = plain ? c : '_';
    }
    name[i] = '\0';
}

void port_record_open(const char *port_name, const char *device)
{
    found = PortRecord{0, 0, LEFT_AS_FOUND, 0};
    noted = LEFT_AS_FOUND;
    requests_sent = 0;
    last_left_at = 0;
    device_hash = fnv1a64(device, strlen(device));
    char name[RECORD_ROOM];
    record_file_name(port_name, name, sizeof name);
    record_open = record_file_open(name);
    if (!record_open)
        return;
    char line[RECORD_ROOM];
    int got = 0;
    if (record_file_read(line, sizeof line, &got))
        found = parse_record(line, got);
}

PortRecord port_record_found(void) { return found; }

static void write_record(int owed, int left, long long left_at, int sync)
{
    if (!record_open)
        return;
    char line[RECORD_ROOM];
    format_record(line, owed, left, left_at);
    (void)record_file_write(line, RECORD_SIZE, sync);
}

void port_record_request_sent(long long left_at)
{
    // The first write of a run turns a clear record owed: it must outlast
    // a power loss.  Later ones only move the time, and a record found
    // owed is owed on the disk already.
    write_record(1, LEFT_UNDERWAY, left_at, !requests_sent && !found.owed);
    requests_sent = 1;
    last_left_at = left_at;
}

void port_record_note(int left) { noted = left; }

void port_record_close(void)
{
    if (noted != LEFT_AS_FOUND) {
        long long left_at = requests_sent ? last_left_at : found.request_left_at;
        write_record(noted != LEFT_CLEAN, noted, left_at, 0);
    }
    if (record_open)
        record_file_close();
    record_open = 0;
}
