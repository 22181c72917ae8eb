// SPDX-License-Identifier: MIT
#include "stuck_mount.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves a one-file FUSE mount inside the test process. The constructor opens /dev/fuse, mounts
// and only then starts the thread, which reads one request at a time and answers it, except a stat
// of the file, which is parked in held_ with its time. The test thread shares held_ and
// held_count_ with it under mutex_. The destructor answers what is parked, stops the thread, and
// then takes the mount down.
constexpr uint64_t kFileNode = 2;
// A stat held longer than this is answered after all, so that a program
// that does stat the file is not stuck beyond the test's own bounds.
constexpr auto kHoldAtMost = std::chrono::seconds(20);
constexpr int kStopSignal = SIGUSR2;

fuse_attr attr_of(uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attr.nlink = 1;
    attr.size = node == FUSE_ROOT_ID ? 0 : 5;
    return attr;
}

// Ends the server's read with EINTR, without SA_RESTART.
void on_stop_signal(int) {}

} // namespace

// Each early return leaves mounted_ false and the reason in why_, so the destructor has nothing to
// undo.
StuckMount::StuckMount(std::string folder) : folder_(std::move(folder))
{
    if (geteuid() != 0) {
        why_ = "a FUSE mount needs root";
        return;
    }
    fuse_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) {
        why_ = std::string("/dev/fuse: ") + strerror(errno);
        return;
    }
    if (mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
        why_ = folder_ + ": " + strerror(errno);
        close(fuse_);
        return;
    }
    // rootmode is octal, 40000 being S_IFDIR, and matches what attr_of gives for the root.
    // allow_other lets in users other than the one who mounted.
    const std::string options =
        "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("cardline-stuck", folder_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        why_ = std::string("mount: ") + strerror(errno);
        close(fuse_);
        fuse_ = -1;
        return;
    }
    // The handler must stand before the destructor's first pthread_kill, as SIGUSR2 by default
    // ends the whole process.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(kStopSignal, &action, nullptr), 0);
    mounted_ = true;
    server_ = std::thread([this] { serve(); });
}

// Counts every stat ever parked: release_held shrinks held_ but leaves this number.
int StuckMount::stats_held()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_count_;
}

void StuckMount::release_held(std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto held = held_.begin(); held != held_.end();) {
        // A stat parked at 3 s stays until the first pass at 23 s or later.
        if (now != std::chrono::steady_clock::time_point::max() &&
            now - held->second < kHoldAtMost) {
            ++held;
            continue;
        }
        fuse_attr_out out{};
        out.attr = attr_of(kFileNode);
        reply(held->first, 0, &out, sizeof out);
        held = held_.erase(held);
    }
}

StuckMount::~StuckMount()
{
    if (!mounted_)
        return;
    release_held(std::chrono::steady_clock::time_point::max());
    stopping_ = true;
    pthread_t server = server_.native_handle();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool joined = false;
    // The signal is sent again every 10 ms, since one that lands just before the thread blocks in
    // read would interrupt nothing.
    while (!joined && std::chrono::steady_clock::now() < deadline) {
        pthread_kill(server, kStopSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        joined = served_out_;
    }
    if (joined)
        server_.join();
    else
        server_.detach();
    EXPECT_TRUE(joined) << "the FUSE server thread did not end";
    // MNT_DETACH takes the mount out of the tree even while something still uses it, and rmdir
    // needs it gone.
    EXPECT_EQ(umount2(folder_.c_str(), MNT_DETACH), 0) << strerror(errno);
    close(fuse_);
    rmdir(folder_.c_str());
}

// error is 0 or a negated errno; with an error the header goes alone. The kernel pairs the answer
// with its request by unique and wants header and payload in a single write.
void StuckMount::reply(uint64_t unique, int error, const void *payload, std::size_t size)
{
    std::vector<char> bytes(sizeof(fuse_out_header) + (error == 0 ? size : 0));
    fuse_out_header out{};
    out.len = static_cast<uint32_t>(bytes.size());
    out.error = error;
    out.unique = unique;
    memcpy(bytes.data(), &out, sizeof out);
    if (error == 0 && size > 0)
        memcpy(bytes.data() + sizeof out, payload, size);
    (void)!write(fuse_, bytes.data(), bytes.size());
}

void StuckMount::serve()
{
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 65536);
    while (!stopping_) {
        release_held(std::chrono::steady_clock::now());
        pollfd ready = {fuse_, POLLIN, 0};
        // The 100 ms limit lets an idle server still notice stopping_ and stats that are due.
        if (poll(&ready, 1, 100) == 0)
            continue;
        ssize_t got = read(fuse_, request.data(), request.size());
        if (got < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        // The cast keeps the comparison signed, so a failed read's -1 ends the loop too.
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
            break; // the connection is gone
        fuse_in_header in;
        memcpy(&in, request.data(), sizeof in);
        const char *body = request.data() + sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            // Copies no more than arrived; the fields a shorter request lacks stay zero.
            memcpy(&init, body, std::min<std::size_t>(sizeof init, got - sizeof in));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init.max_readahead;
            out.max_write = 4096;
            out.max_background = 4;
            out.congestion_threshold = 3;
            out.time_gran = 1;
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            if (in.nodeid != FUSE_ROOT_ID || strcmp(body, "f") != 0) {
                reply(in.unique, -ENOENT, nullptr, 0);
                break;
            }
            fuse_entry_out entry{};
            entry.nodeid = kFileNode;
            // The kernel may keep the name for an hour, so later opens need no new lookup.
            entry.entry_valid = 3600;
            entry.attr = attr_of(kFileNode); // attr_valid 0: every stat asks
            reply(in.unique, 0, &entry, sizeof entry);
            break;
        }
        case FUSE_GETATTR: {
            // Only the file's stat is parked; the root's is answered at once, so the path to the
            // file stays usable.
            if (in.nodeid == kFileNode) {
                std::lock_guard<std::mutex> lock(mutex_);
                held_.emplace_back(in.unique, std::chrono::steady_clock::now());
                held_count_++; // a server that has stopped answering
                break;
            }
            fuse_attr_out out{};
            out.attr = attr_of(in.nodeid);
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out out{};
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE: reply(in.unique, 0, nullptr, 0); break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: break; // take no answer
        default: reply(in.unique, -ENOSYS, nullptr, 0); break;
        }
    }
    // Set on every way out of the loop; the destructor joins only after seeing it, so its wait
    // stays bounded.
    served_out_ = true;
}
