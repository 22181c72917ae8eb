// SPDX-License-Identifier: MIT
// What the port record costs a run: the open and first read, each request's
// write in place, the first write's sync to disk, and the close, timed in
// process over many runs' worth of calls in the record folder the
// environment gives.  Prints one line of figures for bench.py.
#include <chrono>
#include <cstdio>
#include <string>

#include "port_record.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::stoi(argv[1]) : 20;
    const int requests = argc > 2 ? std::stoi(argv[2]) : 2049; // a 1 MiB pull
    Clock::duration opening{}, first{}, later{}, closing{};
    for (int run = 0; run < runs; run++) {
        auto t0 = Clock::now();
        port_record_open("char-188-0", "");
        auto t1 = Clock::now();
        port_record_request_sent(0); // owed from here: written and synced
        auto t2 = Clock::now();
        for (int i = 1; i < requests; i++)
            port_record_request_sent(i);
        auto t3 = Clock::now();
        port_record_note(END_EXACT);
        port_record_close();
        auto t4 = Clock::now();
        opening += t1 - t0;
        first += t2 - t1;
        later += t3 - t2;
        closing += t4 - t3;
    }
    std::printf("open_us %.2f first_write_us %.2f write_us %.3f close_us %.2f\n",
                micros(opening) / runs, micros(first) / runs,
                micros(later) / (static_cast<double>(runs) * (requests - 1)),
                micros(closing) / runs);
    return 0;
}
