// SPDX-License-Identifier: MIT
// A scripted in-memory port linked in place of the serial backend: reads come
// from a script, writes are recorded.
#pragma once

#include <string>
#include <vector>

namespace scripted {

inline constexpr int kEmptyRead = -1; // a read that times out without data

// Forgets everything: no script, nothing sent, the port opens.
void reset();

// Appends bytes to what the port will deliver, one ReceiveByte each.
void feed(const std::string &bytes);
void feed_empty_reads(int count);
// An empty read that takes ms of wall time, as a device that pauses.
void feed_pause(int ms);
// The same bytes with an empty read before each of them.
void feed_between_empty_reads(const std::string &bytes);

// Once the script is used up the line is silent (every read times out after
// a millisecond), or, after this, failed as if the device had gone.
void fail_when_exhausted();

// ComportOtherHolder finds this other program on the port ("" for none,
// the default); and how often it was asked.
void held_by(const std::string &holder);
int holder_lookups();

// The lines ComportPrintPorts prints, one a port (default: none).
void list_ports(const std::vector<std::string> &lines);

// OpenComport prints this (when verbose) and fails.
void refuse_open(const std::string &message);

// From now on the script answers requests, as a card server does: none of
// it arrives before the first byte has been sent.  What is fed with
// feed_before_requests arrives before that and ahead of every answer, as
// from a device still answering an earlier run.
void answers_follow_requests();
// fault_bits (LINE_ bits) are counted as those bytes are read.
void feed_before_requests(const std::string &bytes, int fault_bits = 0);
// Once what comes before the requests is used up, and while nothing has
// been sent, the line fails as if the device had gone.
void fail_before_requests();

// Once the script (or what comes before the requests) is used up, pattern
// arrives over and over for for_ms of wall time, as from a device at the
// wrong rate; then the line is silent.  A reader without a bound of its own
// thus ends by silence, not never.  With pace_ms the bytes of the pattern
// come that far apart, and a read whose timeout is shorter finds nothing.
void feed_endlessly(const std::string &pattern, int for_ms, int pace_ms = 0);
void feed_endlessly_before_requests(const std::string &pattern, int for_ms, int pace_ms = 0);

// Once this many script bytes have been read, the driver reports the line
// faults (LINE_ bits) from then on, until ClearInput.
void report_line_faults(int bits, int after_bytes);

// Once this many script bytes have been read, the run is interrupted as by
// a stop signal (once; call InterruptComports for a second).
void interrupt_after(int bytes);
// The same for a second stop.
void interrupt_again_after(int bytes);
// Once what comes before the requests has been read, the run is
// interrupted as by a stop signal (once).
void interrupt_once_before_requests_read();
// The first read that finds nothing once this many script bytes have been
// read is interrupted as by a stop signal (once): a stop while the program
// waits for an answer that has not begun.
void interrupt_when_silent_after(int bytes);
// The stops the program has taken (ComportTakeStop) so far.
int stops_taken();

// Once this many script bytes have been read, bytes wait in the input
// queue (ByteReady says 1) ahead of the rest of the script, as an answer
// that came before its request.
void queue_after_reading(int bytes, const std::string &queued);
// The line is lost as those queued bytes are read: the queue says a byte
// is there, and the read fails.
void lose_line_at_the_queue();

// What ComportAdapterTimerMs says (default -1: unknown).
void set_adapter_timer(int ms);
// The bytes queued by queue_after_reading that no read has taken yet.
std::size_t still_queued();
// The boot ComportClockBoot names (default: none, as on Windows).
void set_boot(const std::string &boot);
// ComportLastGapMs says ms whatever the clock (default: the wall clock's gap).
void set_turnaround(int ms);
// The per-byte timeouts SetComportTimeout was given, in order.
std::vector<int> timeouts_set();

std::string sent();   // every byte written, in order
std::string unread(); // script bytes nobody read
int send_buf_calls(); // SendBuf calls so far
// The port writes so far, in order: "." for each SendByte, "[n]" for each
// SendBuf of n bytes.
std::string writes();
int close_calls();  // CloseComport calls so far
int opened_index(); // index of the last OpenComport, -1 if none
int opened_baud();
int opened_timeout();
// Whether what waited in the input queue at open was kept for the run to
// read, or dropped before any read.
bool kept_input();

} // namespace scripted
