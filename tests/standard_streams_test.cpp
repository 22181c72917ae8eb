// SPDX-License-Identifier: MIT
// A program started with standard streams closed points each of them at
// /dev/null, read-only, before anything else takes their descriptors: the
// port never becomes one, and a message to a closed output still fails as
// it would have.  What was open stays as it was, and nothing else is left
// open.
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "descriptors.h"
#include "platform.h"
#include "told_by_child.h"

namespace {

// What descriptor fd is now, beside what it was (was_open, st).
std::string what_is(int fd, bool was_open, const struct stat &was, const struct stat &null_device)
{
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fstat(fd, &st) != 0)
        return "closed";
    if (was_open)
        return st.st_dev == was.st_dev && st.st_ino == was.st_ino ? "kept" : "replaced";
    const bool null = S_ISCHR(st.st_mode) && st.st_rdev == null_device.st_rdev;
    return std::string(null ? "null" : "other") +
           ((flags & O_ACCMODE) == O_RDONLY ? " read-only" : " writable");
}

// With the streams of closed (bit fd for descriptor fd) closed: what each
// is after, and how many descriptors more are open than the streams.
std::string after_keeping(int closed)
{
    return told_by_child([closed] {
        struct stat null_device;
        struct stat was[3];
        if (stat("/dev/null", &null_device) != 0)
            return std::string("no /dev/null");
        for (int fd = 0; fd <= 2; fd++) {
            if (fstat(fd, &was[fd]) != 0)
                return "descriptor " + std::to_string(fd) + " closed already";
            if ((closed & (1 << fd)) != 0 && close(fd) != 0)
                return "descriptor " + std::to_string(fd) + " not closed";
        }
        const int before = open_descriptors();
        keep_standard_streams();
        int refilled = 0;
        std::string said;
        for (int fd = 0; fd <= 2; fd++) {
            const bool was_open = (closed & (1 << fd)) == 0;
            refilled += was_open ? 0 : 1;
            said += std::to_string(fd) + ": " + what_is(fd, was_open, was[fd], null_device) + "\n";
        }
        return said + "others opened: " + std::to_string(open_descriptors() - before - refilled);
    });
}

TEST(StandardStreams, EachClosedOneIsNullReadOnlyAndTheOthersAreKept)
{
    for (int closed = 0; closed < 8; closed++) {
        SCOPED_TRACE("closed " + std::to_string(closed));
        std::string expected;
        for (int fd = 0; fd <= 2; fd++)
            expected += std::to_string(fd) + ": " +
                        ((closed & (1 << fd)) != 0 ? "null read-only" : "kept") + "\n";
        EXPECT_EQ(after_keeping(closed), expected + "others opened: 0");
    }
}

} // namespace
