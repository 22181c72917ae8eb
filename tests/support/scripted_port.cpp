// SPDX-License-Identifier: MIT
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
    std::vector<std::string> ports_listed;
    std::string holder;
    int holder_lookups = 0;
    std::deque<int> script;
    bool gated = false; // script held back until something is sent
    std::deque<int> before_requests;
    int faults_before_requests = 0;
    std::string endless;
    std::string endless_before;
    std::size_t endless_at = 0;
    int endless_pace_ms = 0;
    Clock::time_point endless_until;
    Clock::time_point endless_next; // when the next paced byte arrives
    int bytes_read = 0;
    int fault_bits = 0;
    int fault_after = -1;
    int faults_seen = 0;
    int interrupt_after = -1;
    bool interrupt_when_before_read = false;
    int interrupt_when_silent_after = -1;
    int interrupt_again_after = -1;
    int stops = 0;
    int stops_taken = 0;
    std::deque<int> queued;
    bool lose_line_at_queue = false;
    int queue_after = -1;
    std::string to_queue;
    int last_gap_ms = 0;
    Clock::time_point last_activity = Clock::now();
    std::string sent;
    std::string writes;
    bool fail_at_end = false;
    bool fail_before_requests = false;
    bool failed = false;
    std::string refusal;
    int send_buf_calls = 0;
    int close_calls = 0;
    int opened_index = -1;
    int opened_baud = 0;
    int opened_timeout = -1;
    int adapter_timer_ms = -1;
    std::string boot;
    std::vector<int> timeouts_set;
    int turnaround_ms = -1;
    bool kept_input = false;
    int reads = 0;               // ReceiveByte calls so far
    bool cleared_unread = false; // ClearInput before the first of them
};

State state;

} // namespace

void reset() { state = State{}; }

void feed(const std::string &bytes)
{
    // Going through unsigned char stores 0xFF as 255; a signed char would give -1, which is
    // kEmptyRead.
    for (unsigned char c : bytes)
        state.script.push_back(c);
}

void feed_empty_reads(int count)
{
    for (int i = 0; i < count; i++)
        state.script.push_back(kEmptyRead);
}

// A pause is an empty read that takes its ms of wall time: kept in the
// script as kEmptyRead - 1 - ms.
void feed_pause(int ms) { state.script.push_back(kEmptyRead - 1 - ms); }

void feed_between_empty_reads(const std::string &bytes)
{
    for (unsigned char c : bytes) {
        state.script.push_back(kEmptyRead);
        state.script.push_back(c);
    }
}

void fail_when_exhausted() { state.fail_at_end = true; }

void list_ports(const std::vector<std::string> &lines) { state.ports_listed = lines; }

void held_by(const std::string &holder) { state.holder = holder; }
int holder_lookups() { return state.holder_lookups; }

void refuse_open(const std::string &message) { state.refusal = message; }

void answers_follow_requests() { state.gated = true; }

void fail_before_requests() { state.fail_before_requests = true; }

void feed_before_requests(const std::string &bytes, int fault_bits)
{
    // Bytes add up over several calls, but the fault bits of the last call apply to all that are
    // still unread.
    state.faults_before_requests = fault_bits;
    for (unsigned char c : bytes)
        state.before_requests.push_back(c);
}

void feed_endlessly(const std::string &pattern, int for_ms, int pace_ms)
{
    state.endless = pattern;
    state.endless_pace_ms = pace_ms;
    // Time runs from this call, not from the first pattern byte, so a slow script before it uses
    // some of it up.
    state.endless_until = Clock::now() + std::chrono::milliseconds(for_ms);
}

void feed_endlessly_before_requests(const std::string &pattern, int for_ms, int pace_ms)
{
    state.endless_before = pattern;
    state.endless_pace_ms = pace_ms;
    state.endless_until = Clock::now() + std::chrono::milliseconds(for_ms);
}

void report_line_faults(int bits, int after_bytes)
{
    state.fault_bits = bits;
    state.fault_after = after_bytes;
}

void interrupt_after(int bytes) { state.interrupt_after = bytes; }

void interrupt_once_before_requests_read() { state.interrupt_when_before_read = true; }

void interrupt_when_silent_after(int bytes) { state.interrupt_when_silent_after = bytes; }

void set_adapter_timer(int ms) { state.adapter_timer_ms = ms; }
void set_boot(const std::string &boot) { state.boot = boot; }
std::size_t still_queued() { return state.queued.size(); }
void set_turnaround(int ms) { state.turnaround_ms = ms; }
std::vector<int> timeouts_set() { return state.timeouts_set; }
void interrupt_again_after(int bytes) { state.interrupt_again_after = bytes; }

void lose_line_at_the_queue() { state.lose_line_at_queue = true; }

void queue_after_reading(int bytes, const std::string &queued)
{
    state.queue_after = bytes;
    state.to_queue = queued;
}

int stops_taken() { return state.stops_taken; }

std::string sent() { return state.sent; }

std::string unread()
{
    std::string bytes;
    for (int c : state.script)
        if (c >= 0)
            bytes += static_cast<char>(c);
    return bytes;
}

int send_buf_calls() { return state.send_buf_calls; }
std::string writes() { return state.writes; }
int close_calls() { return state.close_calls; }
int opened_index() { return state.opened_index; }
int opened_baud() { return state.opened_baud; }
int opened_timeout() { return state.opened_timeout; }
bool kept_input() { return state.kept_input && !state.cleared_unread; }

} // namespace scripted

using scripted::Clock;
using scripted::kEmptyRead;
using scripted::state;

int ComportPrintPorts(void)
{
    for (const std::string &line : state.ports_listed)
        std::printf("%s\n", line.c_str());
    return static_cast<int>(state.ports_listed.size());
}

int OpenComport(int index, int baud, int timeout, int verbose)
{
    // Recorded before the refusal is looked at, so a refused attempt can be checked as well.
    state.opened_index = index;
    state.opened_baud = baud;
    state.opened_timeout = timeout;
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
    state.writes += '.';
    return 1;
}

int SendBuf(int, const unsigned char *buf, int size)
{
    state.last_activity = Clock::now();
    state.send_buf_calls++;
    // A block of 512 bytes adds "[512]" here and 512 bytes to sent, so tests can check both
    // content and grouping.
    state.writes += "[" + std::to_string(size) + "]";
    state.sent.append(reinterpret_cast<const char *>(buf), static_cast<std::size_t>(size));
    return size;
}

namespace {

int quiet_ms()
{
    auto quiet = Clock::now() - state.last_activity;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count());
}

// A script byte just read counts towards the faults and the interruption
// set up; a byte from before the requests does not.
int delivered(int c, bool from_script = true)
{
    // The gap has to be taken before last_activity moves, or it would come out as zero.
    state.last_gap_ms = quiet_ms();
    state.last_activity = Clock::now();
    if (!from_script)
        return c;
    state.bytes_read++;
    // The condition stays true once met, so after ClearInput the next script byte sets the bits
    // again.
    if (state.fault_after >= 0 && state.bytes_read >= state.fault_after)
        state.faults_seen |= state.fault_bits;
    // With a count of 3 the stop is raised while the third byte is read, and that byte is still
    // returned. Resetting to -1 makes it fire once.
    if (state.interrupt_after >= 0 && state.bytes_read >= state.interrupt_after) {
        InterruptComports();
        state.interrupt_after = -1;
    }
    // If both counts are met by the same byte, both stops are raised in that one read.
    if (state.interrupt_again_after >= 0 && state.bytes_read >= state.interrupt_again_after) {
        InterruptComports();
        state.interrupt_again_after = -1;
    }
    // These bytes come out on the following reads, ahead of the script, and do not add to
    // bytes_read.
    if (state.queue_after >= 0 && state.bytes_read >= state.queue_after) {
        for (unsigned char b : state.to_queue)
            state.queued.push_back(b);
        state.queue_after = -1;
    }
    return c;
}

// A read that finds nothing, once the bytes set up have been read, is where
// a stop comes while the program waits for an answer that has not begun.
void stop_when_silent()
{
    // A count of 0 fires on the first silent read, before any script byte.
    if (state.interrupt_when_silent_after < 0 ||
        state.bytes_read < state.interrupt_when_silent_after)
        return;
    InterruptComports();
    state.interrupt_when_silent_after = -1;
}

// A paced byte arrives at its time; a read whose timeout ends before then
// waits that timeout and finds nothing, as on a real line.
bool paced_byte_arrived()
{
    if (state.endless_pace_ms == 0)
        return true;
    const auto now = Clock::now();
    if (state.endless_next <= now)
        state.endless_next = now + std::chrono::milliseconds(state.endless_pace_ms);
    const int timeout =
        state.timeouts_set.empty() ? state.opened_timeout : state.timeouts_set.back();
    const auto read_ends = now + std::chrono::milliseconds(timeout > 0 ? timeout : 1);
    if (read_ends < state.endless_next) {
        std::this_thread::sleep_until(read_ends);
        return false;
    }
    std::this_thread::sleep_until(state.endless_next);
    state.endless_next += std::chrono::milliseconds(state.endless_pace_ms);
    return true;
}

bool endless_going(const std::string &pattern)
{
    // The check for an empty pattern also protects next_of, which divides by its size.
    return !pattern.empty() && Clock::now() < state.endless_until;
}

int next_of(const std::string &pattern)
{
    // The position wraps: a pattern of three bytes is read at 0, 1, 2, 0 and so on.
    unsigned char c = static_cast<unsigned char>(pattern[state.endless_at++ % pattern.size()]);
    return c;
}

} // namespace

int ReceiveByte(int)
{
    state.reads++;
    state.failed = false;
    if (!state.queued.empty() && state.lose_line_at_queue) {
        state.queued.clear();
        state.failed = true;
        return -1;
    }
    if (!state.queued.empty()) {
        int c = state.queued.front();
        state.queued.pop_front();
        return delivered(c, false);
    }
    // What a device still sends from before is on the line ahead of any
    // answer, whether or not a request has gone out meanwhile.
    if (!state.before_requests.empty()) {
        int c = state.before_requests.front();
        state.before_requests.pop_front();
        state.faults_seen |= state.faults_before_requests;
        if (state.before_requests.empty() && state.interrupt_when_before_read) {
            InterruptComports();
            state.interrupt_when_before_read = false;
        }
        return delivered(c, false);
    }
    if (endless_going(state.endless_before)) {
        if (!paced_byte_arrived())
            return -1;
        return delivered(next_of(state.endless_before), false);
    }
    if (state.gated && state.sent.empty()) {
        if (state.fail_before_requests) {
            state.failed = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return -1;
    }
    if (state.script.empty()) {
        stop_when_silent();
        if (endless_going(state.endless)) {
            if (!paced_byte_arrived())
                return -1;
            return delivered(next_of(state.endless));
        }
        if (state.fail_at_end) {
            state.failed = true;
            return -1;
        }
        // A silent line: each empty read stands for one read timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return -1;
    }
    int c = state.script.front();
    state.script.pop_front();
    if (c < kEmptyRead)
        std::this_thread::sleep_for(std::chrono::milliseconds(kEmptyRead - 1 - c));
    if (c < 0) {
        stop_when_silent();
        return kEmptyRead;
    }
    return delivered(c);
}

// The scripted line has no rate: what is written is on the far side at once.
int ComportSilentMs(int) { return quiet_ms(); }

int ComportLineTimeMs(int, int bytes)
{
    const long long rate = state.opened_baud;
    if (rate <= 0)
        return 0;
    return static_cast<int>((bytes * 10LL * 1000 + rate - 1) / rate);
}

int ComportLastGapMs(int)
{
    // A turnaround of 0 counts as set; only a negative one falls back to the measured gap.
    return state.turnaround_ms >= 0 ? state.turnaround_ms : state.last_gap_ms;
}

long long ComportClockMs(void)
{
    // A steady clock has an arbitrary start, so only differences between two results mean
    // anything.
    auto now = Clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void ComportKeepInputOnOpen(int keep) { state.kept_input = keep != 0; }

int SetComportTimeout(int, int timeout)
{
    state.timeouts_set.push_back(timeout);
    return 1;
}

int ComportAdapterTimerMs(int) { return state.adapter_timer_ms; }

int ComportLineFaults(int) { return state.faults_seen; }

int ComportOtherHolder(int, char *text, int size)
{
    // Counted even when no holder is set. A name longer than the buffer is cut to size - 1
    // characters.
    state.holder_lookups++;
    if (state.holder.empty())
        return 0;
    std::snprintf(text, static_cast<std::size_t>(size), "%s", state.holder.c_str());
    return 1;
}

// Stops level off at 2: a third call changes nothing.
void InterruptComports(void) { state.stops = state.stops < 2 ? state.stops + 1 : 2; }

int ComportInterrupted(void) { return state.stops > 0 ? 1 : 0; }

int ComportStops(void) { return state.stops; }

// Copies the level reached rather than adding to it, and leaves the stops pending: taking twice
// after two stops still gives 2.
void ComportTakeStop(void) { state.stops_taken = state.stops; }

int ComportFailed(int) { return state.failed ? 1 : 0; }

// A terminal takes the text as it is.
char *ComportConsoleText(const char *, int) { return nullptr; }

int PollComport(int, unsigned char *, int) { return 0; }
// What waits in the input queue: what a device still sends from before, and
// what was queued once enough script bytes were read.  The rest of the
// script stands for answers still to come.
int ByteReady(int) { return state.queued.empty() && state.before_requests.empty() ? 0 : 1; }
// What a device still sends from before keeps coming after a purge: only
// the faults counted so far go.
int ClearInput(int)
{
    state.faults_seen = 0;
    if (state.reads == 0)
        state.cleared_unread = true;
    return 1;
}

// The port as the device it stands for: its name in the table, on no boot.
int ComportDeviceKey(int index, char *key, int key_size, char *instance, int instance_size)
{
    const char *name = ShortportName(index);
    if (name == nullptr || key_size <= 0 || instance_size <= 0)
        return 0;
    std::snprintf(key, static_cast<size_t>(key_size), "%s", name);
    instance[0] = '\0';
    return 1;
}

int ComportClockBoot(char *text, int size)
{
    if (size > 0)
        std::snprintf(text, static_cast<size_t>(size), "%s", state.boot.c_str());
    return state.boot.empty() ? 0 : 1;
}
int IsCTSEnabled(int) { return 0; }
int SetDTR(int) { return 0; }
int ClrDTR(int) { return 0; }
