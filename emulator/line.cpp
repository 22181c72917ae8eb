// SPDX-License-Identifier: MIT
#include "line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "posix_speed.h"

namespace cardemu {

namespace {

// The text is built from errno before the caller's local Line is destroyed, so closing its
// descriptors cannot change the reported error.
Result<Line> failed(const std::string &what) { return {{}, what + ": " + std::strerror(errno)}; }

// No echo above all: an echoing slave would send every answer back as a
// request.
bool make_raw(int fd)
{
    struct termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // With VMIN 1 and VTIME 0 a read is satisfied by a single byte, and no timer runs.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// True when /proc/locks lists a flock lock on the file st describes; a line
// there reads "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE 0 EOF", the device
// numbers in hex.
bool flock_held(const struct stat &st)
{
    std::ifstream locks("/proc/locks");
    if (!locks)
        return true; // not known: leave the mode alone
    // Device 0:24 with inode 5 gives "00:18:5". The width lasts for one output only, so it is set
    // again for the minor number, while the fill and hex stay until std::dec switches the inode to
    // decimal.
    std::ostringstream wanted;
    wanted << std::hex;
    wanted.width(2);
    wanted.fill('0');
    wanted << major(st.st_dev) << ':';
    wanted.width(2);
    wanted << minor(st.st_dev) << ':' << std::dec << st.st_ino;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        bool is_flock = false;
        while (fields >> field) {
            if (field == "FLOCK")
                is_flock = true;
            // The file's identity counts only after a FLOCK field, so a POSIX lock on the same
            // file does not match.
            if (is_flock && field == wanted.str())
                return true;
        }
    }
    return false;
}

} // namespace

void release_abandoned_exclusive(int slave)
{
    if (slave < 0)
        return;
    int exclusive = 0;
    if (::ioctl(slave, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return;
    struct stat st;
    // When the file cannot be identified, the mode stays as it is.
    if (::fstat(slave, &st) != 0 || flock_held(st))
        return;
    (void)::ioctl(slave, TIOCNXCL);
}

void release_abandoned_exclusive(const Line &line)
{
    // A line from open_device has no slave, so this does nothing for it.
    if (line.slave.valid())
        release_abandoned_exclusive(line.slave.get());
}

Result<Line> open_pseudo_terminal()
{
    Line line;
    line.fd = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.fd.valid())
        return failed("posix_openpt");
    // The slave can be opened only once it is unlocked, so this comes before the open below.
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
    // O_NONBLOCK keeps the open from waiting for a carrier, as CLOCAL is set only afterwards;
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    line.fd = Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.fd.valid())
        return failed(path);
    if (!make_raw(line.fd.get()) || posix_set_speed(line.fd.get(), baud) != 0)
        return failed(path);
    return {std::move(line), {}};
}

} // namespace cardemu
