// SPDX-License-Identifier: MIT
#include "failing_reads.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>

namespace failing_reads {
namespace {

// Puts an fopen in front of the C library's that can hand out a stream which breaks part way.
// arm() fills the shared state, the next matching fopen uses it up, and from then on the stream's
// own Cookie counts the bytes left. Other calls pass straight through.
struct Armed {
    bool on = false;
    std::string path;
    std::size_t good = 0;
};

Armed armed;

// The file read through the C library's own stream, until the bad spot.
struct Cookie {
    FILE *real;
    std::size_t left;
};

ssize_t read_until_bad(void *cookie, char *buf, size_t size)
{
    Cookie *c = static_cast<Cookie *>(cookie);
    if (c->left == 0) {
        errno = EIO;
        return -1;
    }
    // With 10 bytes left and a 4096-byte request, this reads at most 10; once they are used up,
    // the next call fails with EIO.
    size_t n = fread(buf, 1, size < c->left ? size : c->left, c->real);
    c->left -= n;
    return static_cast<ssize_t>(n);
}

int close_real(void *cookie)
{
    Cookie *c = static_cast<Cookie *>(cookie);
    int closed = fclose(c->real);
    delete c;
    return closed;
}

} // namespace

void arm(const std::string &path, std::size_t good) { armed = Armed{true, path, good}; }

void disarm() { armed = Armed{}; }

} // namespace failing_reads

extern "C" FILE *fopen(const char *path, const char *mode)
{
    using Fopen = FILE *(*)(const char *, const char *);
    // RTLD_NEXT looks past this definition; calling fopen by name here would recurse without end.
    static const Fopen real_fopen = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
    auto &armed = failing_reads::armed;
    // The path is compared as text, so another spelling of the same file does not match.
    if (!armed.on || mode[0] != 'r' || armed.path != path)
        return real_fopen(path, mode);
    // Cleared before the open, so the arming is spent even when the file can't be opened.
    armed.on = false;
    FILE *real = real_fopen(path, mode);
    if (real == nullptr)
        return nullptr;
    cookie_io_functions_t io = {failing_reads::read_until_bad, nullptr, nullptr,
                                failing_reads::close_real};
    FILE *stream = fopencookie(new failing_reads::Cookie{real, armed.good}, mode, io);
    if (stream == nullptr)
        fclose(real);
    return stream;
}
