// Standard output of a call, for tests of what the system prints.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

template <typename F> std::string stdout_of(F &&f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}
