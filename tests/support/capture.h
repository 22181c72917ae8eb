// SPDX-License-Identifier: MIT
// What the system prints, caught for the tests that check it, and the line
// every refusal by the card server begins with.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

// An empty line, then "ERROR " with its trailing space.
inline const std::string kError = "\nERROR \n";

// Points a standard stream's descriptor at a scratch file for its lifetime;
// text() gives what was written through it.  Every step is checked: a
// capture that fails fails the test, and the stream is always put back.
class StreamCapture {
public:
    StreamCapture(FILE *stream) : stream_(stream), fd_(fileno(stream))
    {
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = dup(fd_);
        EXPECT_NE(file_, nullptr);
        EXPECT_GE(saved_, 0);
        if (file_ != nullptr && saved_ >= 0) {
            EXPECT_GE(dup2(fileno(file_), fd_), 0);
        }
    }
    ~StreamCapture()
    {
        restore();
        if (file_ != nullptr) {
            EXPECT_EQ(std::fclose(file_), 0);
        }
    }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Puts the stream back and returns what it received.
    std::string text()
    {
        restore();
        std::string bytes;
        if (file_ == nullptr)
            return bytes;
        std::rewind(file_);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            bytes.append(chunk, n);
        return bytes;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stream_);
        EXPECT_GE(dup2(saved_, fd_), 0);
        EXPECT_EQ(close(saved_), 0);
        saved_ = -1;
    }

    FILE *stream_;
    int fd_;
    FILE *file_ = nullptr;
    int saved_ = -1;
};

template <typename F> std::string stdout_of(F &&f)
{
    StreamCapture out(stdout);
    f();
    return out.text();
}

struct Console {
    std::string out;
    std::string err;
};

// Standard output and standard error of a call.
template <typename F> Console console_of(F &&f)
{
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    f();
    Console console;
    console.err = err.text();
    console.out = out.text();
    return console;
}
