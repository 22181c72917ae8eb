// SPDX-License-Identifier: MIT
// A helper inside the test guest, for what busybox cannot show of a line:
//   line_probe lines DEVICE MS   opens DEVICE, and MS milliseconds later prints
//                                "DTR=d RTS=r" as TIOCMGET reports them
//   line_probe hold DEVICE MS    holds DEVICE in exclusive mode (TIOCEXCL) for
//                                MS milliseconds, as another program would;
//                                prints "held" once it does
// Every open of a line raises DTR and RTS, a second one too: to see what a
// program does with them, the probe opens the line before the program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int fail(const char *what, const char *device)
{
    std::fprintf(stderr, "line_probe: %s %s: %s\n", what, device, std::strerror(errno));
    return 2;
}

int show_lines(const char *device, int ms)
{
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("open", device);
    usleep(static_cast<useconds_t>(ms) * 1000);
    int lines = 0;
    int got = ioctl(fd, TIOCMGET, &lines);
    close(fd);
    if (got != 0)
        return fail("TIOCMGET", device);
    std::printf("DTR=%d RTS=%d\n", (lines & TIOCM_DTR) ? 1 : 0, (lines & TIOCM_RTS) ? 1 : 0);
    return 0;
}

int hold(const char *device, int ms)
{
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("open", device);
    if (ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return fail("TIOCEXCL", device);
    }
    std::printf("held\n");
    std::fflush(stdout);
    usleep(static_cast<useconds_t>(ms) * 1000);
    int status = ioctl(fd, TIOCNXCL) == 0 ? 0 : fail("TIOCNXCL", device);
    close(fd);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "lines") == 0)
        return show_lines(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: line_probe lines DEVICE MS | hold DEVICE MS\n");
    return 2;
}
