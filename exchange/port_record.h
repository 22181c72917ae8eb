// SPDX-License-Identifier: MIT
// What the last run on a port left the device owing.  The protocol carries
// no sequence numbers: a run that starts while the device still owes an
// earlier run's answer would take it for its own.  Each run therefore keeps
// a small record per port, owed from its first request on and clear only
// at a clean end, so that a run killed, or a machine that lost power,
// leaves "owed" behind.  A record that cannot be read or written never
// fails a transfer: it is unknown.
#ifndef CARDLINE_PORT_RECORD_H
#define CARDLINE_PORT_RECORD_H

#include "sdproto.h"

// What a record said when the run began.
struct PortRecord {
    int known;                 // 0: no record, or one that cannot be trusted
    int owed;                  // 1 when an answer may still be owed
    RunEnd left;               // how the run before ended, as the record keeps it
    long long request_left_at; // ComportClockMs when the owed request had left the line
};

// Opens the record of the device whose key and instance ComportDeviceKey
// gave, and reads what it says; once per run, with the port held.  A key
// of "" has no record: the run is as after an unknown one.
void port_record_open(const char *key, const char *instance);
PortRecord port_record_found(void);

// A request whose last byte leaves the line at left_at is about to go out:
// the record says owed from now on.  One write.
void port_record_request_sent(long long left_at);

// How the run leaves the line, as far as it knows now, from how a step
// ended; the last note before port_record_close is what the record keeps.
// A stop with nothing on its way and the program's own failures leave the
// line as the step before did; until the run has found the line quiet or
// sent a request, the line is still the last run's, and only that quiet is
// noted.
void port_record_note(RunEnd end);

// Writes how the run left the line (when it sent or waited for anything)
// and closes the record.
void port_record_close(void);

// The record's file, one source per platform: a file called name in a
// folder of the user's own, never reached through a link.  Each returns 1
// when done, 0 otherwise.
int record_file_open(const char *name);
int record_file_read(char *bytes, int size, int *got);
// One write at the start of the file; sync asks for it to reach the disk.
int record_file_write(const char *bytes, int size, int sync);
void record_file_close(void);

#endif
