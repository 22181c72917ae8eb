// SPDX-License-Identifier: MIT
// A pseudo-terminal standing in for a serial device: the test holds the
// master end, the module opens the slave through a link in the scratch
// device folder.  Every write is checked and both ends are closed at the end.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descriptors.h"

class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the link for port index `index` point at the slave.
    void link_port(int index);

    // Opens the linked port the way the programs do; remembers it for closing.
    int open_port(int index, int baud, int timeout = 250, int verbose = 1);
    void close_port();

    void master_write(const std::string &bytes);
    // Whatever the master receives within ms.
    std::string master_read(int ms);
    void close_master();

    int master = -1;
    int slave_probe = -1; // the test's own slave descriptor, for ioctls
    std::string slave_name;

private:
    int open_index_ = -1;
    std::vector<std::string> links_;
};
