// SPDX-License-Identifier: MIT
// A pull's copy on the disk: the new file is synced before it takes the
// target's name, and the folder after, so that a power loss leaves the old
// file or the new one, never a short one; it is made like the target
// (owner, group, mode), a link's file is replaced and the link kept, and a
// target the user may not replace is refused or written as it stands.  As
// root and as the user nobody, and with the system's calls failing.
#include <atomic>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptors.h"
#include "told_by_child.h"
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
int failing_rename = 0; // errno of the next renames, 0: none fail
int failing_fchown = 0; // the same for fchown

} // namespace

extern "C" int rename(const char *from, const char *to)
{
    using Rename = int (*)(const char *, const char *);
    static const Rename real_rename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (failing_rename != 0) {
        errno = failing_rename;
        return -1;
    }
    return real_rename(from, to);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group)
{
    using Fchown = int (*)(int, uid_t, gid_t);
    static const Fchown real_fchown = reinterpret_cast<Fchown>(dlsym(RTLD_NEXT, "fchown"));
    if (failing_fchown != 0) {
        errno = failing_fchown;
        return -1;
    }
    return real_fchown(fd, owner, group);
}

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

// --- the target as it stands, and who runs the pull -----------------------

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 1234; // a user that is neither root nor nobody

// What a pull found and what it left: the target's bytes, kind, owner and
// mode, and the names in its folder.
struct Left {
    int status = -1;
    std::string err;
    std::string held;
    bool link = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::vector<std::string> names;
};

struct CopyCase {
    const char *name;
    bool as_nobody;
    // The folder's owner and mode, and the target's (mode 0: no target).
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t target_owner;
    mode_t target_mode;
    bool through_link; // "local" is a link to "real", the target
    int rename_error;
    int fchown_error;
    // What it leaves.
    int status;
    const char *said; // a part of standard error, "" for nothing
    bool replaced;    // the target holds the card file's bytes
    mode_t mode;      // the target's mode after
    uid_t owner;      // its owner after
};

const std::string kEarlier = "the earlier copy";

// Laid out as a table.
// clang-format off
const CopyCase kCopies[] = {
    // As root: the copy is made like the target, whoever owns it.
    {"root_new_file", false, 0, 0755, 0, 0, false, 0, 0, 0, "", true, 0644, 0},
    {"root_keeps_owner_group_and_mode", false, 0, 0755, kOther, 0604, false, 0, 0, 0, "", true, 0604, kOther},
    {"root_keeps_a_set_id_bit", false, 0, 0755, kOther, 02640, false, 0, 0, 0, "", true, 02640, kOther},
    {"root_replaces_a_links_file", false, 0, 0755, 0, 0640, true, 0, 0, 0, "", true, 0640, 0},
    // A failed rename is a failed pull: the target stays, no new file is left.
    {"root_rename_fails", false, 0, 0755, 0, 0644, false, EIO, 0, 1, "Input/output error", false, 0644, 0},
    {"root_rename_fails_through_a_link", false, 0, 0755, 0, 0644, true, EXDEV, 0, 1, "Invalid cross-device link", false, 0644, 0},
    // An owner that cannot be given: written as it stands, owner kept.
    {"root_owner_not_given", false, 0, 0755, kOther, 0644, false, 0, EPERM, 0, "", true, 0644, kOther},
    // As nobody: its own target replaced, as it was made.
    {"nobody_new_file", true, kNobody, 0755, 0, 0, false, 0, 0, 0, "", true, 0644, kNobody},
    {"nobody_keeps_its_mode", true, kNobody, 0755, kNobody, 0600, false, 0, 0, 0, "", true, 0600, kNobody},
    // A target nobody may not write is refused, whatever the folder allows.
    {"nobody_read_only_target", true, kNobody, 0755, kNobody, 0444, false, 0, 0, 1, "Permission denied", false, 0444, kNobody},
    {"nobody_anothers_target", true, 0, 0777, kOther, 0644, false, 0, 0, 1, "Permission denied", false, 0644, kOther},
    // Its target in a folder it cannot write: written as it stands.
    {"nobody_folder_not_its_own", true, 0, 0755, kNobody, 0644, false, 0, 0, 0, "", true, 0644, kNobody},
    // Another's target it may write, in a folder it may write: a new file
    // would be nobody's, so it is written as it stands, its owner kept.
    {"nobody_anothers_writable_target", true, 0, 0777, kOther, 0666, false, 0, 0, 0, "", true, 0666, kOther},
    // No new file where it cannot make one.
    {"nobody_no_new_file_in_anothers_folder", true, 0, 0755, 0, 0, false, 0, 0, 1, "Permission denied", false, 0, 0},
};
// clang-format on

class Copies : public WholeRun, public ::testing::WithParamInterface<CopyCase> {
protected:
    // The pull, in a process of its own when it runs as nobody; its result
    // told through a pipe.
    Left pull(const std::string &folder, const std::string &local)
    {
        const CopyCase &c = GetParam();
        auto run_it = [&] {
            scripted::feed(kPullAnswers);
            failing_rename = c.rename_error;
            failing_fchown = c.fchown_error;
            Outcome r = run(kPullcard.run, {"pullcard", "3", "9600", "/card", local});
            failing_rename = 0;
            failing_fchown = 0;
            Left left;
            left.status = r.status;
            left.err = r.err;
            return left;
        };
        Left left;
        if (!c.as_nobody) {
            left = run_it();
        } else {
            const std::string text = told_by_child([&] {
                if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    return std::string("not nobody");
                Left told = run_it();
                return std::to_string(told.status) + "\n" + told.err;
            });
            std::size_t end = text.find('\n');
            if (end == std::string::npos)
                return left;
            left.status = std::stoi(text.substr(0, end));
            left.err = text.substr(end + 1);
        }
        const std::string target = c.through_link ? folder + "/real" : local;
        struct stat st;
        if (stat(target.c_str(), &st) == 0) {
            left.held = read_file(target);
            left.owner = st.st_uid;
            left.group = st.st_gid;
            left.mode = st.st_mode & 07777;
        }
        struct stat link;
        left.link = lstat(local.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        left.names = names_in(folder);
        return left;
    }
};

TEST_P(Copies, AreMadeLikeTheTargetOrRefusedAndLeaveNothingBehind)
{
    const CopyCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files other owners, and to become nobody";
    const std::string folder = dir / "folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string local = folder + "/local";
    std::vector<std::string> names;
    if (c.target_mode != 0) {
        const std::string target = c.through_link ? folder + "/real" : local;
        write_file(target, kEarlier);
        ASSERT_EQ(chown(target.c_str(), c.target_owner, c.target_owner), 0);
        ASSERT_EQ(chmod(target.c_str(), c.target_mode), 0);
        if (c.through_link) {
            ASSERT_EQ(symlink("real", local.c_str()), 0);
            names = {"local", "real"};
        } else {
            names = {"local"};
        }
    }
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const mode_t mask = umask(022);
    const int descriptors = open_descriptors();
    Left left = pull(folder, local);
    umask(mask);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(left.status, c.status) << left.err;
    if (c.said[0] != '\0') {
        EXPECT_NE(left.err.find(c.said), std::string::npos) << left.err;
    }
    if (c.target_mode != 0 || c.replaced) {
        EXPECT_TRUE(same_bytes(left.held, c.replaced ? kBlockA + kBlockB : kEarlier));
        EXPECT_EQ(left.mode, c.mode);
        EXPECT_EQ(left.owner, c.owner);
        EXPECT_EQ(left.group, c.owner);
    }
    EXPECT_EQ(left.link, c.through_link);
    EXPECT_EQ(left.names, names.empty() && c.replaced ? std::vector<std::string>{"local"} : names);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

INSTANTIATE_TEST_SUITE_P(LocalCopy, Copies, ::testing::ValuesIn(kCopies),
                         [](const auto &info) { return std::string(info.param.name); });

// A target whose name is near the longest a folder takes (255 bytes) has
// a new file of a shorter name beside it, and leaves none.
class LongestName : public WholeRun, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongestName, IsReplacedAndLeavesNoNewFile)
{
    const std::string name(GetParam(), 'n');
    const std::string local = dir / name;
    write_file(local, kEarlier);
    scripted::feed(kPullAnswers);
    Outcome r = run(kPullcard.run, {"pullcard", "3", "9600", "/card", local});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_file(local), kBlockA + kBlockB));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(LocalCopy, LongestName, ::testing::Values(200, 238, 239, 255));

} // namespace
