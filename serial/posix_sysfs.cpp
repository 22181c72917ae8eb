// SPDX-License-Identifier: MIT
#include "posix_sysfs.h"

#ifndef SYSFS_ROOT
// Supplies the root of the sysfs paths, "/sys" unless the build defines SYSFS_ROOT.
#define SYSFS_ROOT "/sys"
#endif

const char *const sysfs_root = SYSFS_ROOT;
