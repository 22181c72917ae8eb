// SPDX-License-Identifier: MIT
// What a platform backend provides to the module's shared sources, and the
// module's fixed tables.
#ifndef CARDLINE_SERIAL_BACKEND_H
#define CARDLINE_SERIAL_BACKEND_H

// The table's 32 ports, and one slot more for a port the user names by
// its device (ComportNamed).
enum { COMPORT_COUNT = 32, NAMED_PORT = COMPORT_COUNT, PORT_SLOTS = COMPORT_COUNT + 1 };

// What the module's shared sources keep of one port, inside the backend's
// state of it: the line's timekeeping (line_clock.cpp) and the system's
// code of the last failed open step (open_checks.cpp).  An open resets the
// backend's part, not this.
struct LineClock {
    int rate;
    long long output_clear_at;  // when the bytes written so far have left the line
    long long last_received_at; // when the last byte arrived
    int gap_before_last;        // the silence before that byte
};
struct PortShared {
    LineClock clock;
    int open_error;
};

// The shared part of port index's state, for an index below PORT_SLOTS.
// One source per platform, in its backend.
PortShared *port_shared(int index);

// Device path of each port index; built in at compile time, never written.
extern const char *const comports[COMPORT_COUNT];

// Length of the folder or namespace prefix in front of each display name.
extern const int comport_prefix_length;

// The device path a user's name for a port stands for, written to device:
// 1 when name is a device name on this platform (a path on POSIX, COMn on
// Win32) and fits in size bytes, otherwise 0.  One source per platform.
int device_of_name(const char *name, char *device, int size);

// The device path of port index, which index_in_table has accepted.
const char *port_device(int index);

// 1 when baud is one of the 16 accepted rates, matched exactly.
int baud_accepted(int baud);

// One line: "the rates are 110, 300, ..., 460800".
void print_accepted_rates(void);

// 1 when index names a slot of the table, or the named port once a name
// has been given; otherwise 0, after printing "illegal comport number"
// when verbose is non-zero.
int index_in_table(int index, int verbose);

// The steps of an open that can fail, each with its own line.
enum OpenStep { OPEN_DEVICE = 1, OPEN_DCB, OPEN_CFG, OPEN_TIMEOUTS };

// After a failed step of an open of port index: keeps code (errno, or
// GetLastError) for ComportOpenError and, when verbose is non-zero, prints
// the step's line; for the device, port_say_why follows.
void open_step_failed(int index, int verbose, int step, int code);

// One line with the device, the system's text for the code kept and, for
// the causes users can act on, what to do.  One source per platform.
void port_say_why(int index);

// The checks of an open that come before any device is touched: 1 after
// printing why when the index or the rate is refused, otherwise 0.
int open_refused(int index, int baud, int verbose);

// One read of up to size bytes under the port's timeouts, and one write of
// size bytes under the port's timeout: the bytes moved (fewer, or none,
// after a timeout), or -1 when the transfer failed; ComportFailed says 1
// after a failure until the next transfer.
int port_read(int index, unsigned char *buf, int size);
int port_write(int index, const unsigned char *buf, int size);

// 1 when a wait of the module must end now because of a stop: a read wait
// on a stop not yet taken, a write wait on a second stop.
int port_wait_cut(int writing);

// Called by InterruptComports with the stops so far, from a signal handler
// or the console's control thread: ends the waits under way (POSIX: a byte
// on the wake pipe; Win32: the stop events the I/O waits end on, set; no
// port handle is touched there).  One source per platform.
void port_wake_waits(int stops);

// Called by ComportTakeStop once the program has taken the first stop:
// read waits go on again until a second stop.  One source per platform.
void port_stop_taken(void);

// The platform's atomic compare-and-swap, for the stop count: count becomes
// wanted if it was expected; the value it had is returned either way, so
// (count, 0, 0) reads it.  Safe in a signal handler and across threads.
// One source per platform, in its backend.
long port_swap_count(volatile long *count, long expected, long wanted);

// Milliseconds on a clock that only moves forward, whatever the system
// time does.
long long port_clock_ms(void);

// The line's timekeeping (line_clock.cpp): the rate of a port just opened,
// bytes written that started at write_started, a byte just received.
void line_opened(int index, int baud);
void line_sent(int index, int bytes, long long write_started);
void line_received(int index);
// How long a write of bytes to port index may take when the port has no
// timeout: their line time behind the bytes still on their way, and 5 s.
long long line_write_bound_ms(int index, int bytes);

#endif
