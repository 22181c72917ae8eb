// SPDX-License-Identifier: MIT
// What the program knows of the line's latency timer on Linux.  A USB
// serial adapter holds bytes from the device for up to its timer (16 ms by
// default); a UART hands each byte on as it comes, and a pseudo-terminal
// has no wire at all.  The answer comes from sysfs, which names the bus a
// terminal hangs on and, for ftdi_sio, the timer itself.
#ifndef CARDLINE_POSIX_ADAPTER_TIMER_H
#define CARDLINE_POSIX_ADAPTER_TIMER_H

// The latency timer of the line behind fd in ms: 0 when it has none (a
// pseudo-terminal, or a UART such as the 8250's), the adapter's timer when
// its driver shows it (1 once low latency is on), -1 when unknown (another
// USB adapter, a CDC device, Bluetooth).
int posix_adapter_timer_ms(int fd);

#endif
