// SPDX-License-Identifier: MIT
#include "line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "posix_speed.h"

namespace cardemu {

namespace {

Result<Line> failed(const std::string &what) { return {{}, what + ": " + std::strerror(errno)}; }

// No echo above all: an echoing slave would send every answer back as a
// request.
bool make_raw(int fd)
{
    struct termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

Result<Line> open_pseudo_terminal()
{
    Line line;
    line.fd = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.fd.valid())
        return failed("posix_openpt");
    if (::grantpt(line.fd.get()) != 0 || ::unlockpt(line.fd.get()) != 0)
        return failed("unlockpt");
    char name[128];
    if (::ptsname_r(line.fd.get(), name, sizeof name) != 0)
        return failed("ptsname");
    line.name = name;
    line.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.slave.valid())
        return failed(line.name);
    if (!make_raw(line.slave.get()))
        return failed(line.name);
    return {std::move(line), {}};
}

Result<Line> open_device(const std::string &path, int baud)
{
    Line line;
    line.name = path;
    line.fd = Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.fd.valid())
        return failed(path);
    if (!make_raw(line.fd.get()) || posix_set_speed(line.fd.get(), baud) != 0)
        return failed(path);
    return {std::move(line), {}};
}

} // namespace cardemu
