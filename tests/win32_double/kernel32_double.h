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
    unsigned long long tick = 0;          // the double's clock when it was made
    bool from_handler = false;            // made on the console handler's thread
};

// Forgets everything: no calls, no failures, no reads scripted, tick 0.
void reset();

// The next call of this function (and every one after it) fails, with
// error as GetLastError's code.  FormatMessageA knows the texts of
// ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED, and no other.
void fail(const std::string &function, DWORD error = ERROR_GEN_FAILURE);
// Only the nth call of this function from now on (1: the next) fails.
void fail_nth(const std::string &function, int nth, DWORD error = ERROR_GEN_FAILURE);

const std::vector<Call> &calls();
std::vector<std::string> call_names();
int count(const std::string &function);

// What the last SetCommState and SetCommTimeouts were handed.
DCB applied_dcb();
COMMTIMEOUTS applied_timeouts();

// The handle CreateFileA returns.
HANDLE port_handle();

// Each ReadFile takes the next scripted read, what it has room for (the rest
// waits for the next); once they are used up a read ends without data, as
// after its timeout.
void feed_read(const std::string &bytes);
void feed_read_failure();

// The line takes time, on the double's clock, as the documentation says a
// port's overlapped I/O does: a write completes once its bytes have left at
// the DCB's rate, a read once its byte has come or the COMMTIMEOUTS have
// passed, and WaitForMultipleObjects and GetOverlappedResult move the clock
// on to whatever happens first (delivering the console events due by then).
void real_time_line();
// Overlapped I/O whose timeouts pass ends with ERROR_TIMEOUT, as under
// Wine, rather than as the documented success with the bytes moved so far.
void timeouts_as_errors();
// A driver that ignores COMMTIMEOUTS: a read ends only when its bytes have
// come, or it is cancelled.
void ignore_timeouts();
// A driver that ignores CancelIo too: a read it holds never ends.
void ignore_cancel();
// A write the driver holds: it ends only when it is cancelled.
void hold_writes();
// An answer that arrives once gate bytes have been written in all, delay ms
// after the write that reached the gate has completed, a byte every pace ms
// (0: all at once).
void feed_answer(std::size_t gate, const std::string &bytes, unsigned long long delay = 0,
                 unsigned long long pace = 0);
// A console event sent, on a thread of its own, once the clock reaches
// tick during a wait; and those sent so far with their ticks.
void console_event_at(unsigned long long tick, DWORD event);
// A console event sent while the port's handle is being closed.
void console_event_at_close(DWORD event);
std::vector<std::pair<unsigned long long, DWORD>> console_events_sent();
unsigned long long tick();

// WriteFile reports at most this many bytes written (default: all).
void limit_writes(int bytes);
std::string written();

// GetTickCount and QueryPerformanceCounter return the tick and then move it
// on by step ms; GetTickCount wraps at 2^32 as the real one does.
void set_tick(unsigned long long tick, unsigned long long step = 0);
// GetTickCount then steps in ms, as Windows' does in about 15.6 ms; the
// performance counter keeps counting every ms.
void set_tick_resolution(unsigned long long ms);
// The performance counter runs at per_second (1000, one a tick, unless
// set) and reads count at tick 0, as a machine's does after an uptime.
void set_performance_counter(long long per_second, long long count);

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

// The MS-DOS device names QueryDosDeviceA lists, each with its target
// (default: none).
void set_dos_devices(const std::vector<std::pair<std::string, std::string>> &devices);

// A device of the Ports class as SetupAPI shows it: its PortName value
// ("" for none), its properties ("" for one it lacks) and its instance id.
struct SetupDevice {
    std::string port_name;
    std::string friendly_name;
    std::string maker;
    std::string hardware_id;
    std::string instance_id;
    DWORD port_name_type = 1;    // REG_SZ; REG_EXPAND_SZ is 2, REG_DWORD 4
    DWORD text_type = 1;         // the friendly name's and maker's (REG_BINARY is 3)
    bool stored_with_nul = true; // the writer stored the texts' NULs
};
// The devices SetupDiGetClassDevsA finds present in the Ports class
// (default: none), in the order SetupDiEnumDeviceInfo gives them.
void set_setup_devices(const std::vector<SetupDevice> &devices);
// The device sets and registry keys open now: both 0 after a listing.
int open_setup_handles();
// The class SetupDiGetClassDevsA was last asked for, as Windows writes a
// GUID: {4D36E978-E325-11CE-BFC1-08002BE10318}.
std::string class_asked_for();
// What ExpandEnvironmentStringsA puts for %name% (default: none, which it
// leaves as it is).
void set_environment(const std::string &name, const std::string &value);

// What GetCommModemStatus reports (default: CTS on).
void set_modem_status(DWORD status);

// The wide file calls (wide_files_double.cpp) work on the host's files, a
// path's '\\' taken as '/'.  What they cannot take from the host:
// the command line GetCommandLineW gives (UTF-8 here, UTF-16 there), the
// folder GetTempPathW gives ("" makes it fail), the process id, and the
// attributes Linux has no bit for (hidden, system), added to a path's.
void set_command_line(const std::string &utf8);
void set_temp_path(const std::string &utf8);
void set_process_id(DWORD id);
void add_file_attributes(const std::string &path, DWORD attributes);
// The user's local application data folder SHGetFolderPathW gives ("" makes
// it fail).
void set_local_app_data(const std::string &utf8);
// The SIDs the double knows: the user the run is, the Administrators group
// (the owner an administrator's token gives what it makes), another user.
enum class Sid { user, administrators, other };
// The owner GetSecurityInfo tells of any file (default: the user), and the
// one the process's token gives what it makes (default: the user).
void set_file_owner(Sid owner);
void set_token_owner(Sid owner);
// Tokens OpenProcessToken opened that are still open.
int open_tokens();
// What GetACP gives (1252 until set; 65001 is Windows' "Use Unicode UTF-8
// for worldwide language support").
void set_ansi_code_page(UINT code_page);
// The next ReplaceFileW stops half way, as its ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
// leaves the files: the replaced one under the backup name.
void replace_stops_half_way();
// CommandLineToArgvW's blocks not yet given back to LocalFree, and the file
// handles CreateFileW opened that are still open (a handle _open_osfhandle
// took is the C runtime's from then on).
int unfreed_blocks();
int open_file_handles();
// Text as the wide calls take it (UTF-16 units, one to a wchar_t) and back.
std::wstring utf16(const std::string &utf8);
std::string utf8(const wchar_t *utf16);

// Sends a console control event to the handler SetConsoleCtrlHandler
// installed, as Windows does on a thread of its own; the handler's answer,
// or FALSE when none is installed.
BOOL console_event(DWORD event);

} // namespace kernel32
