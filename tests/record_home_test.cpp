// SPDX-License-Identifier: MIT
// Where the programs as shipped keep a device's record: one folder per
// user, whatever the environment says, so that a login shell, cron, a
// service and sudo -u all find the same record.
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "port_record.h"
#include "temp_dir.h"

// The home the user database gives, as a row sets it: null for the
// database's own.
static const char *home_given = nullptr;

extern "C" struct passwd *getpwuid(uid_t uid)
{
    using Getpwuid = struct passwd *(*)(uid_t);
    static const Getpwuid real_getpwuid = reinterpret_cast<Getpwuid>(dlsym(RTLD_NEXT, "getpwuid"));
    struct passwd *user = real_getpwuid(uid);
    if (user == nullptr || home_given == nullptr)
        return user;
    static struct passwd given;
    given = *user;
    given.pw_dir = const_cast<char *>(home_given);
    return &given;
}

namespace {

namespace fs = std::filesystem;

// The variables a login shell, cron, a service and sudo set their own ways.
struct Environment {
    const char *name;
    const char *xdg_runtime_dir; // null: unset
    const char *tmpdir;
    const char *home;
};

const Environment kEnvironments[] = {
    {"login_shell", "/run/user/4242", "/var/tmp", nullptr},
    {"cron", nullptr, nullptr, nullptr},
    {"service", nullptr, "/var/tmp", "/"},
    {"sudo_keeping_the_callers", "/run/user/4242", nullptr, "/home/someone-else"},
};

void set_or_unset(const char *name, const char *value)
{
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// In a child with env, as user (this process's own by default): the record
// of key, written as owed; 0 when done.
int record_in_child(const Environment &env, const std::string &key, uid_t user = geteuid())
{
    pid_t child = fork();
    if (child == 0) {
        const struct passwd *account = user != geteuid() ? getpwuid(user) : nullptr;
        if (account != nullptr && (setgid(account->pw_gid) != 0 || setuid(user) != 0))
            _exit(3);
        set_or_unset("XDG_RUNTIME_DIR", env.xdg_runtime_dir);
        set_or_unset("TMPDIR", env.tmpdir);
        set_or_unset("HOME", env.home);
        port_record_open(key.c_str(), "");
        port_record_request_sent(1);
        port_record_close();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
               ? WEXITSTATUS(status)
               : -1;
}

// Where this user's records go: .cache/cardline in the home the user
// database gives, or /tmp/cardline-UID without one.
fs::path expected_folder()
{
    const struct passwd *user = getpwuid(geteuid());
    if (user != nullptr && user->pw_dir != nullptr && fs::is_directory(user->pw_dir) &&
        access(user->pw_dir, W_OK) == 0)
        return fs::path(user->pw_dir) / ".cache/cardline";
    return "/tmp/cardline-" + std::to_string(geteuid());
}

TEST(RecordHome, EveryEnvironmentOfAUserReachesTheSameRecord)
{
    const std::string key = "record-home-test-" + std::to_string(getpid());
    const fs::path record = expected_folder() / ("port-" + key);
    for (const Environment &env : kEnvironments) {
        SCOPED_TRACE(env.name);
        fs::remove(record);
        ASSERT_EQ(record_in_child(env, key), 0);
        EXPECT_TRUE(fs::exists(record)) << record;
        struct stat st;
        ASSERT_EQ(::stat(record.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u); // the user's alone
    }
    fs::remove(record);
}

// A user whose home is none (nobody's is /nonexistent) keeps its records
// in /tmp/cardline-UID, made its own and no one else's.
TEST(RecordHome, AUserWithoutAHomeKeepsItsRecordsInItsTemporaryFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become the user nobody";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    if (nobody->pw_dir != nullptr && fs::is_directory(nobody->pw_dir))
        GTEST_SKIP() << "nobody has a home here";
    const std::string key = "record-home-test-" + std::to_string(getpid());
    const fs::path folder = "/tmp/cardline-" + std::to_string(nobody->pw_uid);
    const fs::path record = folder / ("port-" + key);
    const bool folder_was_there = fs::exists(folder);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(3);
        port_record_open(key.c_str(), "");
        port_record_request_sent(1);
        port_record_close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(record)) << record;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 077, 0u);
    fs::remove(record);
    if (!folder_was_there)
        fs::remove(folder);
}

// The homes a user database can give: .cache is made when the home has
// none, kept as the user keeps it when there is one, and a home where it
// cannot be (not there, a file in its place, not a path from the root, too
// long for a path) leaves the records in /tmp/cardline-UID.
struct HomeCase {
    const char *name;
    void (*arrange)(const fs::path &home);
    std::string home; // below the scratch folder; as it stands when it begins with /
    bool relative;    // given as it stands, from the scratch folder as the current one
    bool in_home;
};

void nothing(const fs::path &) {}
void home_made(const fs::path &home) { fs::create_directories(home); }
void cache_kept_open(const fs::path &home)
{
    fs::create_directories(home / ".cache");
    fs::permissions(home / ".cache", fs::perms(0755));
}
void cache_a_file(const fs::path &home)
{
    fs::create_directories(home);
    write_file(home / ".cache", "not a folder");
}

// clang-format off
const HomeCase kHomes[] = {
    {"a_home_without_a_cache", home_made, "home", false, true},
    {"a_cache_of_the_users_own_mode", cache_kept_open, "home", false, true},
    {"a_cache_that_is_a_file", cache_a_file, "home", false, false},
    {"a_home_that_is_not_there", nothing, "home", false, false},
    {"a_home_not_from_the_root", home_made, "relative/home", true, false},
    {"a_home_too_long_for_a_path", nothing, "/" + std::string(4090, 'h'), false, false},
};
// clang-format on

class Homes : public ::testing::TestWithParam<HomeCase> {};

// Everything below path made user's, as a home of theirs is.
void give_to(const fs::path &path, uid_t user)
{
    std::error_code none;
    if (!fs::exists(fs::symlink_status(path, none)))
        return;
    ASSERT_EQ(::lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path)))
        return;
    for (const auto &entry : fs::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user, static_cast<gid_t>(-1)), 0) << entry.path();
    }
}

void check_home(const HomeCase &c, uid_t user)
{
    TempDir scratch;
    const fs::path home = c.home[0] == '/' ? fs::path(c.home) : fs::path(scratch.path()) / c.home;
    c.arrange(home);
    if (user != geteuid()) {
        // Another user passes through the scratch folder to a home of theirs.
        fs::permissions(scratch.path(), fs::perms(0755));
        if (c.home[0] != '/')
            give_to(fs::path(scratch.path()) / fs::path(c.home).begin()->string(), user);
    }
    const std::string given = c.relative ? c.home : home.string();
    const fs::path fallback = "/tmp/cardline-" + std::to_string(user);
    const bool fallback_was_there = fs::exists(fallback);
    const std::string key = "record-home-test-" + std::to_string(getpid());
    const fs::path was_current = fs::current_path();
    fs::current_path(scratch.path());
    home_given = given.c_str();
    const Environment unchanged = {"unchanged", getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"),
                                   getenv("HOME")};
    const int status = record_in_child(unchanged, key, user);
    home_given = nullptr;
    fs::current_path(was_current);
    ASSERT_EQ(status, 0);
    const fs::path folder = c.in_home ? home / ".cache/cardline" : fallback;
    const fs::path record = folder / ("port-" + key);
    EXPECT_TRUE(fs::is_regular_file(record)) << record;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (c.in_home) {
        ASSERT_EQ(::stat((home / ".cache").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user);
        // Made the user's alone; one the user keeps open is theirs to keep.
        EXPECT_EQ(st.st_mode & 0777, c.arrange == cache_kept_open ? 0755u : 0700u);
    } else {
        // Nothing made in a home that cannot hold the records.
        std::error_code too_long;
        EXPECT_FALSE(fs::exists(home / ".cache/cardline", too_long));
        EXPECT_EQ(fs::exists(home, too_long), c.arrange != nothing);
    }
    fs::remove(record);
    if (!c.in_home && !fallback_was_there)
        fs::remove(fallback);
}

// As this user, and, with root's rights to become one, as the user nobody.
TEST_P(Homes, TheRecordIsInTheHomesCacheOrElseInTheTemporaryFolder)
{
    {
        SCOPED_TRACE("this user");
        check_home(GetParam(), geteuid());
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("nobody");
        check_home(GetParam(), getpwnam("nobody")->pw_uid);
    }
}

INSTANTIATE_TEST_SUITE_P(RecordHome, Homes, ::testing::ValuesIn(kHomes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
