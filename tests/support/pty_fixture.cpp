// SPDX-License-Identifier: MIT
#include "pty_fixture.h"

#include <cerrno>
#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "read_for.h"
#include "rs232.h"

void PtyFixture::SetUp()
{
    // O_NOCTTY keeps the terminal from becoming the test program's controlling one, and O_NONBLOCK
    // keeps reads and writes on the master from hanging the test.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0) << strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    slave_name = name;
    // Held open for the whole test, so the master does not see a hang-up when the module closes
    // its own end.
    slave_probe = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_probe, 0);
}

// Runs even when SetUp failed part way, hence the checks for descriptors that were never opened.
void PtyFixture::TearDown()
{
    close_port();
    if (slave_probe >= 0) {
        EXPECT_EQ(close(slave_probe), 0);
    }
    close_master();
    for (const std::string &link : links_)
        std::filesystem::remove(link);
}

void PtyFixture::link_port(int index)
{
    // Only a path inside the scratch device folder is ever removed or
    // linked: a fault that mapped a port elsewhere (/dev/null, a real
    // device) must fail the test, not replace that path.
    const char *name = ComportName(index);
    ASSERT_NE(name, nullptr);
    const std::filesystem::path link = std::filesystem::path(name).lexically_normal();
    const std::filesystem::path folder = std::filesystem::path(TEST_DEVICE_DIR).lexically_normal();
    // Compares whole path components, so with folder /a/dev the link /a/dev/x passes and
    // /a/device/x does not. A folder written with a trailing slash ends in an empty component,
    // which the check below accepts as its end.
    const auto [inside, rest] =
        std::mismatch(folder.begin(), folder.end(), link.begin(), link.end());
    ASSERT_TRUE(inside == folder.end() || inside->empty())
        << link << " is outside the scratch device folder " << folder;
    ASSERT_NE(rest, link.end()) << link << " is the folder itself";
    std::filesystem::create_directories(link.parent_path());
    // create_symlink fails on an existing path; remove takes away an old link itself, not what it
    // points to.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(slave_name, link);
    links_.push_back(link.string());
}

int PtyFixture::open_port(int index, int baud, int timeout, int verbose)
{
    int result = OpenComport(index, baud, timeout, verbose);
    // Only a successful open is remembered, so close_port does not close a port that was refused.
    if (result == 0)
        open_index_ = index;
    return result;
}

void PtyFixture::close_port()
{
    if (open_index_ >= 0) {
        EXPECT_NE(CloseComport(open_index_), 0);
    }
    open_index_ = -1;
}

void PtyFixture::master_write(const std::string &bytes)
{
    // The master does not block, so a full line can give a short write, which the check turns into
    // a failure.
    ssize_t n = write(master, bytes.data(), bytes.size());
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << strerror(errno);
}

std::string PtyFixture::master_read(int ms) { return read_for(master, ms); }

void PtyFixture::close_master()
{
    if (master >= 0) {
        EXPECT_EQ(close(master), 0);
    }
    // Lets a test hang up early: the call in TearDown then finds nothing to close.
    master = -1;
}
