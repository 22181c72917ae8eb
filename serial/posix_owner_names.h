// SPDX-License-Identifier: MIT
// The names of a device's owner and group, as the messages and the port
// listing give them.
#ifndef CARDLINE_POSIX_OWNER_NAMES_H
#define CARDLINE_POSIX_OWNER_NAMES_H

#include <cstddef>

#include <sys/types.h>

// The user or group name of the id into name, or the id itself when the
// user and group databases have none for it.
void posix_user_name(uid_t uid, char *name, size_t size);
void posix_group_name(gid_t gid, char *name, size_t size);

#endif
