// SPDX-License-Identifier: MIT
// Where the programs as shipped keep a device's record: one folder per
// user, whatever the environment says, so that a login shell, cron, a
// service and sudo -u all find the same record.
#include <filesystem>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "port_record.h"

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

// In a child with env: the record of key, written as owed; 0 when done.
int record_in_child(const Environment &env, const std::string &key)
{
    pid_t child = fork();
    if (child == 0) {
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

} // namespace
