// SPDX-License-Identifier: MIT
#include "posix_device_key.h"

#include <cstdio>

#include <sys/stat.h>
#include <sys/sysmacros.h>

enum {
    PTY_SLAVE_MAJOR = 136, // the majors 136 to 143 are Unix 98 pseudo-terminal slaves
    PTY_SLAVE_MAJORS = 8,
};

int posix_is_pty_slave(dev_t device)
{
    unsigned int number = major(device);
    return number >= PTY_SLAVE_MAJOR && number < PTY_SLAVE_MAJOR + PTY_SLAVE_MAJORS;
}

int posix_device_key(int fd, char *key, size_t key_size, char *instance, size_t instance_size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    int written = snprintf(key, key_size, "char-%u-%u", major(st.st_rdev), minor(st.st_rdev));
    if (written <= 0 || static_cast<size_t>(written) >= key_size)
        return 0;
    instance[0] = '\0';
    // A devpts node is made when its master is opened, and reads and writes
    // move only its access and change-of-data times.
    if (posix_is_pty_slave(st.st_rdev))
        written = snprintf(instance, instance_size, "made-%lld.%09ld",
                           static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return written >= 0 && static_cast<size_t>(written) < instance_size;
}
