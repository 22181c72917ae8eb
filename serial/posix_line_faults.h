// SPDX-License-Identifier: MIT
// The line faults a Linux serial driver counts (TIOCGICOUNT).  In raw mode
// a break or a framing error reaches the reader as a NUL byte among the
// data, indistinguishable from a real one: only the driver's counts tell.
#ifndef CARDLINE_POSIX_LINE_FAULTS_H
#define CARDLINE_POSIX_LINE_FAULTS_H

struct LineCounts {
    int counted; // 0 when the driver keeps no counts (pseudo-terminals)
    int brk, frame, parity, overrun, buf_overrun;
};

// Reads the driver's counts of fd into *counts.
void posix_read_line_counts(int fd, LineCounts *counts);

// The LINE_ bits of the kinds counted on fd since baseline was read.
int posix_line_faults_since(int fd, const LineCounts *baseline);

#endif
