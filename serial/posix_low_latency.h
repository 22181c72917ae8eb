// SPDX-License-Identifier: MIT
// Low-latency mode of Linux serial drivers.  USB adapters hold received
// bytes until a packet is full or their latency timer (16 ms by default)
// runs out; in low-latency mode ftdi_sio runs that timer at 1 ms.
#ifndef CARDLINE_POSIX_LOW_LATENCY_H
#define CARDLINE_POSIX_LOW_LATENCY_H

// The driver's serial flags as found, to be written back.
struct SerialFlags {
    int changed; // 1 when low latency was set by us, so flags are to go back
    int flags;
};

// Asks the driver of fd for low latency and keeps its flags in *found.  Best
// effort: a driver without serial flags (8250 ignores the bit, cdc-acm and
// pseudo-terminals refuse the call) is left as it is.
void posix_request_low_latency(int fd, SerialFlags *found);

// Writes back the flags found, if low latency was set.
void posix_restore_serial_flags(int fd, const SerialFlags *found);

#endif
