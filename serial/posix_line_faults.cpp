// SPDX-License-Identifier: MIT
#include "posix_line_faults.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "rs232.h"

// Turns the driver's running totals into a set of fault bits: one read serves as the baseline, and
// a later read is compared with it kind by kind.
void posix_read_line_counts(int fd, LineCounts *counts)
{
    struct serial_icounter_struct icount = {};
    // ENOTTY or EINVAL: a driver without counts, which is no fault.
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        *counts = LineCounts{0, 0, 0, 0, 0, 0};
        return;
    }
    *counts =
        LineCounts{1, icount.brk, icount.frame, icount.parity, icount.overrun, icount.buf_overrun};
}

int posix_line_faults_since(int fd, const LineCounts *baseline)
{
    if (!baseline->counted)
        return 0;
    LineCounts now;
    posix_read_line_counts(fd, &now);
    if (!now.counted)
        return 0;
    int faults = 0;
    // Any difference counts, not only a rise, so a total that wraps round still shows. With brk
    // going from 2 to 3 and frame from 0 to 4, the result is 1 | 2 = 3.
    if (now.brk != baseline->brk)
        faults |= LINE_BREAK;
    if (now.frame != baseline->frame)
        faults |= LINE_FRAMING;
    if (now.parity != baseline->parity)
        faults |= LINE_PARITY;
    if (now.overrun != baseline->overrun)
        faults |= LINE_OVERRUN;
    if (now.buf_overrun != baseline->buf_overrun)
        faults |= LINE_BUFFER_OVERRUN;
    return faults;
}
