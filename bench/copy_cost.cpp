// SPDX-License-Identifier: MIT
// What putting a pull's copy in place costs: a new file beside the target,
// written, synced, renamed over it and its folder synced, against the same
// bytes written over the target as it stands (no sync), timed in process
// over many runs in the folder given.  Prints one line of figures a size
// for bench.py.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "local.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One copy of bytes into target the way a pull puts it in place; false
// when a step failed.
bool copy_in_place(const std::string &target, const std::vector<unsigned char> &bytes)
{
    FILE *file = open_local_copy(target.c_str(), 1);
    if (file == nullptr)
        return false;
    if (std::fwrite(bytes.data(), bytes.size(), 1, file) != 1) {
        drop_local_copy(file);
        return false;
    }
    return keep_local_copy(file) == 1;
}

bool written_over(const std::string &target, const std::vector<unsigned char> &bytes)
{
    FILE *file = std::fopen(target.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: copy_cost FOLDER [RUNS]\n");
        return 2;
    }
    const std::string target = std::string(argv[1]) + "/copy.bin";
    const int runs = argc > 2 ? std::stoi(argv[2]) : 50;
    for (std::size_t size : {100u, 512u, 4096u}) {
        const std::vector<unsigned char> bytes(size, 0x5A);
        Clock::duration kept{}, plain{};
        for (int run = 0; run < runs; run++) {
            auto t0 = Clock::now();
            if (!copy_in_place(target, bytes)) {
                std::perror("copy_cost: the copy put in place");
                return 1;
            }
            auto t1 = Clock::now();
            if (!written_over(target, bytes)) {
                std::perror("copy_cost: the file written over");
                return 1;
            }
            auto t2 = Clock::now();
            kept += t1 - t0;
            plain += t2 - t1;
        }
        std::printf("%zu %.1f %.1f\n", size, micros(kept) / runs, micros(plain) / runs);
    }
    return 0;
}
