// SPDX-License-Identifier: MIT
// A recording double for the KERNEL32 calls of the Win32 serial backend,
// linked in their place on a Linux host.  Every call is recorded with its
// arguments; any one of them can be told to fail.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace kernel32 {

struct Call {
    std::string name;
    std::vector<unsigned long long> args; // the numeric arguments, in order
    std::string text;                     // the string argument, if any
};

// Forgets everything: no calls, no failures, no reads scripted, tick 0.
void reset();

// The next call of this function (and every one after it) fails, with
// error as GetLastError's code.  FormatMessageA knows the texts of
// ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED, and no other.
void fail(const std::string &function, DWORD error = ERROR_GEN_FAILURE);

const std::vector<Call> &calls();
std::vector<std::string> call_names();
int count(const std::string &function);

// What the last SetCommState and SetCommTimeouts were handed.
DCB applied_dcb();
COMMTIMEOUTS applied_timeouts();

// The handle CreateFileA returns.
HANDLE port_handle();

// Each ReadFile takes the next scripted read; once they are used up a read
// ends without data, as after its timeout.
void feed_read(const std::string &bytes);
void feed_read_failure();

// WriteFile reports at most this many bytes written (default: all).
void limit_writes(int bytes);
std::string written();

// GetTickCount and QueryPerformanceCounter return the tick and then move it
// on by step ms; GetTickCount wraps at 2^32 as the real one does.
void set_tick(unsigned long long tick, unsigned long long step = 0);
// GetTickCount then steps in ms, as Windows' does in about 15.6 ms; the
// performance counter keeps counting every ms.
void set_tick_resolution(unsigned long long ms);

// The next ClearCommError reports these CE_ bits, once, as the real call
// reports and clears them.
void report_comm_errors(DWORD errors);

// Standard output and standard error as consoles (GetConsoleMode succeeds
// on them) or not (the default: pipes), and the console's output code page.
// The double's code pages: CP_ACP is Windows-1252, 850 and 866 are the OEM
// pages of Western Europe and Russia, each for a few letters only.
void set_consoles(bool output, bool error, UINT output_code_page);

// FormatMessageA's text for code (in the ANSI code page), beyond the two it
// knows.
void set_system_text(DWORD code, const std::string &text);

// What GetCommModemStatus reports (default: CTS on).
void set_modem_status(DWORD status);

// Sends a console control event to the handler SetConsoleCtrlHandler
// installed, as Windows does on a thread of its own; the handler's answer,
// or FALSE when none is installed.
BOOL console_event(DWORD event);

} // namespace kernel32
