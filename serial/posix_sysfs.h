// SPDX-License-Identifier: MIT
// Where the module reads what Linux says of its serial devices: /sys, or a
// scratch tree of the same shape that a test build points it at.
#ifndef CARDLINE_POSIX_SYSFS_H
#define CARDLINE_POSIX_SYSFS_H

extern const char *const sysfs_root;

#endif
