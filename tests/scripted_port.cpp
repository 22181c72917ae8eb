/*
 * Replaces the serial port with an in-memory script, so that protocol code runs without a device.
 * Tests queue the far side's bytes with the feed functions, the code under test takes them one at
 * a time through ReceiveByte, and whatever it writes collects in sent. Everything lives in one
 * global state, so reset() has to run before each new scenario or bytes and counters leak into it.
 */
#include "scripted_port.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "rs232.h"

namespace scripted {

using Clock = std::chrono::steady_clock;

namespace {



struct State {
    // Holds int rather than char so that kEmptyRead can sit in the queue beside the byte values 0
    // to 255.
    std::deque<int> script;
    Clock::time_point last_activity = Clock::now();
    std::string sent;
    // fail_at_end is the test's wish; failed is the outcome of the latest read, which
    // ComportFailed reports.
    bool fail_at_end = false;
    bool failed = false;
    std::string refusal;
    int send_buf_calls = 0;
    int close_calls = 0;
    int opened_index = -1;
    int opened_baud = 0;
};

State state;

} // namespace

// Also restarts the silence clock, because a new State takes the current time as its last
// activity.
void reset() { state = State{}; }

void feed(const std::string &bytes)
{
    for (unsigned char c : bytes)
        state.script.push_back(c);
}

void feed_empty_reads(int count)
{
    for (int i = 0; i < count; i++)
        state.script.push_back(kEmptyRead);
}

void feed_between_empty_reads(const std::string &bytes)
{
    for (unsigned char c : bytes) {
        state.script.push_back(kEmptyRead);
        state.script.push_back(c);
    }
}

void fail_when_exhausted() { state.fail_at_end = true; }

void refuse_open(const std::string &message) { state.refusal = message; }

std::string sent() { return state.sent; }

// Skips the queued empty reads, so only real bytes count as left over.
std::string unread()
{
    std::string bytes;
    for (int c : state.script)
        if (c != kEmptyRead)
            bytes += static_cast<char>(c);
    return bytes;
}

int send_buf_calls() { return state.send_buf_calls; }
int close_calls() { return state.close_calls; }
int opened_index() { return state.opened_index; }
int opened_baud() { return state.opened_baud; }

} // namespace scripted

using scripted::Clock;
using scripted::kEmptyRead;
using scripted::state;

// Index and rate are recorded even when the open is refused. The result is 0 for success and 1 for
// a refusal, whose message is printed only if verbose is set.
int OpenComport(int index, int baud, int, int verbose)
{
    state.opened_index = index;
    state.opened_baud = baud;
    if (state.refusal.empty())
        return 0;
    if (verbose)
        std::puts(state.refusal.c_str());
    return 1;
}

int CloseComport(int)
{
    state.close_calls++;
    return 1;
}

int SendByte(int, unsigned char byte)
{
    state.last_activity = Clock::now();
    state.sent += static_cast<char>(byte);
    return 1;
}

int SendBuf(int, const unsigned char *buf, int size)
{
    state.last_activity = Clock::now();
    state.send_buf_calls++;
    state.sent.append(reinterpret_cast<const char *>(buf), static_cast<std::size_t>(size));
    return size;
}

int ReceiveByte(int)
{
    // Cleared on entry so that an earlier failure does not stick to a later read.
    state.failed = false;
    if (state.script.empty()) {
        if (state.fail_at_end) {
            state.failed = true;
            return -1;
        }
        // A silent line: each empty read stands for one read timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return -1;
    }
    // A queued empty read returns without sleeping and leaves last_activity alone, so the silence
    // keeps growing across it.
    int c = state.script.front();
    state.script.pop_front();
    if (c != kEmptyRead)
        state.last_activity = Clock::now();
    return c;
}

// The scripted line has no rate: what is written is on the far side at once.
int ComportSilentMs(int)
{
    auto quiet = Clock::now() - state.last_activity;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count());
}

int ComportFailed(int) { return state.failed ? 1 : 0; }

int PollComport(int, unsigned char *, int) { return 0; }
// Also 1 when the next entry is an empty read, so a read that follows may still bring no byte.
int ByteReady(int) { return state.script.empty() ? 0 : 1; }
// Leaves the script in place, so answers fed before the code under test clears its input are still
// delivered.
int ClearInput(int) { return 1; }
int IsCTSEnabled(int) { return 0; }
int SetDTR(int) { return 0; }
int ClrDTR(int) { return 0; }
