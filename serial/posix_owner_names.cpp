// SPDX-License-Identifier: MIT
#include "posix_owner_names.h"

#include <cstdio>

#include <grp.h>
#include <pwd.h>

// Turns a numeric user or group id into text: the name found is copied out of the library's static
// record at once, and an id without an entry is printed in decimal, so uid 1000 gives "1000".
static void name_or_id(const char *found, unsigned int id, char *name, size_t size)
{
    if (found != nullptr)
        snprintf(name, size, "%s", found);
    else
        snprintf(name, size, "%u", id);
}

void posix_user_name(uid_t uid, char *name, size_t size)
{
    struct passwd *user = getpwuid(uid);
    name_or_id(user != nullptr ? user->pw_name : nullptr, static_cast<unsigned int>(uid), name,
               size);
}

void posix_group_name(gid_t gid, char *name, size_t size)
{
    struct group *group = getgrgid(gid);
    name_or_id(group != nullptr ? group->gr_name : nullptr, static_cast<unsigned int>(gid), name,
               size);
}
