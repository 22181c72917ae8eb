// SPDX-License-Identifier: MIT
// A file system that has stopped answering, as a dead NFS or sshfs server
// leaves one: a FUSE mount served from a thread of the test, which answers
// what it takes to open its one file "f" and holds every stat of it
// unanswered (for 20 s, so that a program that makes one is not stuck
// beyond the test's bounds).  At the end the stats held are answered and
// the mount goes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StuckMount {
public:
    // Mounts at folder; ready() says whether it could (root and /dev/fuse).
    explicit StuckMount(std::string folder);
    ~StuckMount();
    StuckMount(const StuckMount &) = delete;
    StuckMount &operator=(const StuckMount &) = delete;

    bool ready() const { return mounted_; }
    // Why it is not ready.
    const std::string &why() const { return why_; }
    std::string file() const { return folder_ + "/f"; }
    // The stats of "f" that were held unanswered so far.
    int stats_held();

private:
    void serve();
    void reply(uint64_t unique, int error, const void *payload, std::size_t size);
    // Answers the stats held since before now less the longest hold (all of
    // them for time_point::max()).
    void release_held(std::chrono::steady_clock::time_point now);
    std::string folder_;
    std::string why_;
    int fuse_ = -1;
    bool mounted_ = false;
    std::mutex mutex_;
    // The requests of the stats held, and when each came.
    std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>> held_;
    int held_count_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> served_out_{false};
    std::thread server_;
};
