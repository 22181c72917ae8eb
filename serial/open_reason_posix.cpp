// SPDX-License-Identifier: MIT
// Why an open failed, in the system's words, with what to do for the two
// failures users meet first: no permission (the device's group, or its
// owner, said), and a port another program holds.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "backend.h"
#include "posix_owner_names.h"
#include "posix_port_holder.h"
#include "rs232.h"

// With the holder named when the system lets us see it.
static void busy_advice(const char *device, char *advice, size_t size)
{
    char holder[128];
    if (posix_port_holder(device, holder, sizeof holder))
        snprintf(advice, size, "; another program holds the port (%s): close it and try again",
                 holder);
    else
        snprintf(advice, size, "; another program holds the port: close it and try again");
}

// The group that opens the device to its members, or its owner when none
// does: what to do depends on which.  Names from the user and group
// databases are outside text.
static void rights_advice(const char *device, char *advice, size_t size)
{
    struct stat st;
    if (stat(device, &st) != 0) {
        snprintf(advice, size,
                 "; add the user to the dialout group (usermod -aG dialout USER), then log in "
                 "again");
        return;
    }
    const unsigned int mode = st.st_mode & 07777;
    const int to_group = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    char found[64];
    if (to_group)
        posix_group_name(st.st_gid, found, sizeof found);
    else
        posix_user_name(st.st_uid, found, sizeof found);
    char name[64];
    shown_text(found, name, static_cast<int>(sizeof name));
    if (to_group) {
        snprintf(advice, size,
                 "; the device belongs to group %s (mode %04o): add the user to it (usermod "
                 "-aG %s USER), then log in again",
                 name, mode, name);
        return;
    }
    snprintf(advice, size,
             "; the device is %s's only (mode %04o): have it given to a group the user is in "
             "(a udev rule with GROUP and MODE)",
             name, mode);
}

void port_say_why(int index)
{
    const char *device = port_device(index);
    int code = ComportOpenError(index);
    char advice[512] = "";
    if (code == EACCES || code == EPERM)
        rights_advice(device, advice, sizeof advice);
    else if (code == EBUSY)
        busy_advice(device, advice, sizeof advice);
    printf("%s: %s%s\n", device, strerror(code), advice);
}
