// What the system prints, caught for the tests that check it, and the line
// every refusal by the card server begins with.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// An empty line, then "ERROR " with its trailing space.
inline const std::string kError = "\nERROR \n";

template <typename F> std::string stdout_of(F &&f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

struct Console {
    std::string out;
    std::string err;
};

// Standard output and standard error of a call.
template <typename F> Console console_of(F &&f)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    Console console;
    console.out = ::testing::internal::GetCapturedStdout();
    console.err = ::testing::internal::GetCapturedStderr();
    return console;
}
