// SPDX-License-Identifier: MIT
// A pull's copy on the disk: the new file is synced before it takes the
// target's name, and the folder after, so that a power loss leaves the old
// file or the new one, never a short one.
#include <atomic>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

#include "whole_run.h"

namespace {

// What each fsync of a watched run reached, and what the target held then.
struct Synced {
    bool folder;
    std::string target_held;
};
std::vector<Synced> synced;
std::string watched; // the target's path; "" when no run is watched
bool fail_file_sync = false;

} // namespace

// Stands in for the C library's fsync, to see what is synced and when.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real_fsync = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    if (!watched.empty() && fstat(fd, &st) == 0) {
        synced.push_back({S_ISDIR(st.st_mode), read_file(watched)});
        if (fail_file_sync && S_ISREG(st.st_mode)) {
            errno = EIO;
            return -1;
        }
    }
    return real_fsync(fd);
}

namespace {

class SyncedCopy : public WholeRun {
protected:
    void TearDown() override
    {
        watched.clear();
        fail_file_sync = false;
        synced.clear();
    }
};

TEST_F(SyncedCopy, TheNewFileIsSyncedBeforeTheRenameAndTheFolderAfter)
{
    synced.clear();
    watched = dir / "local";
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    watched.clear();
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_FALSE(synced[0].folder);
    EXPECT_TRUE(same_bytes(synced[0].target_held, kPushed)); // not yet in place
    EXPECT_TRUE(synced[1].folder);
    EXPECT_TRUE(same_bytes(synced[1].target_held, kBlockA + kBlockB));
    EXPECT_TRUE(same_bytes(local(), kBlockA + kBlockB));
}

// A new file that cannot be synced (an I/O error) is not put in place: the
// pull fails with the system's reason and the target stays as it was.
TEST_F(SyncedCopy, ANewFileThatCannotBeSyncedLeavesTheTarget)
{
    synced.clear();
    watched = dir / "local";
    fail_file_sync = true;
    scripted::feed(kPullAnswers);
    Outcome r = start(kPullcard);
    watched.clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    EXPECT_TRUE(same_bytes(local(), kPushed));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"local"});
}

} // namespace
