// SPDX-License-Identifier: MIT
// A body run in a child process of its own (to become another user, or
// because what it does stays for the life of a process), and what it told.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The text body returned in the child; a failure is added when the child
// could not be made or did not end well.
inline std::string told_by_child(const std::function<std::string()> &body)
{
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe for the child";
        return "";
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const std::string told = body();
        (void)!write(ends[1], told.data(), told.size());
        _exit(0);
    }
    close(ends[1]);
    std::string told;
    char chunk[4096];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;)
        told.append(chunk, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return told;
}
