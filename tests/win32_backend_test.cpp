// SPDX-License-Identifier: MIT
// The Win32 serial backend on the Linux host, against the recording double
// of its KERNEL32 calls: the failure branches Wine cannot reach and the exact
// structures the backend hands to Windows.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "capture.h"
#include "kernel32_double.h"
#include "rs232.h"
#include "setupapi.h"
#include "sdproto.h"
#include "temp_dir.h"
#include "told_by_child.h"

namespace {

class Win32Backend : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }

    // The port closed (an open of an open index closes it first, which
    // would show among the calls) and the double's record started anew.
    static void fresh()
    {
        (void)CloseComport(2);
        kernel32::reset();
    }

    // Opens port index 2 (COM3); its output is checked by the caller.
    int open(int baud = 9600, int timeout = 250, int verbose = 1, std::string *printed = nullptr)
    {
        int result = -1;
        std::string out = stdout_of([&] { result = OpenComport(2, baud, timeout, verbose); });
        if (printed != nullptr)
            *printed = out;
        return result;
    }
};

TEST_F(Win32Backend, OpenMakesTheDocumentedCallsInOrder)
{
    std::string printed;
    ASSERT_EQ(open(9600, 250, 1, &printed), 0);
    EXPECT_EQ(printed, "");
    // The first open of the process also makes the two stop events, before
    // the port's own calls.
    std::vector<kernel32::Call> calls = kernel32::calls();
    auto create = std::find_if(calls.begin(), calls.end(),
                               [](const kernel32::Call &c) { return c.name == "CreateFileA"; });
    ASSERT_NE(create, calls.end());
    calls.erase(calls.begin(), create);
    std::vector<std::string> names;
    for (const kernel32::Call &c : calls)
        names.push_back(c.name);
    // The port's events: one per direction for its overlapped I/O.
    EXPECT_EQ(names, (std::vector<std::string>{"CreateFileA", "CreateEventA", "CreateEventA",
                                               "BuildCommDCBA", "SetCommState", "SetCommTimeouts",
                                               "PurgeComm", "ClearCommError"}));
    EXPECT_EQ(calls[0].text, "\\\\.\\COM3");
    // Access, share mode 0 (exclusive), no security, OPEN_EXISTING,
    // overlapped I/O, no template.
    EXPECT_EQ(calls[0].args,
              (std::vector<unsigned long long>{GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING,
                                               FILE_FLAG_OVERLAPPED, 0}));
    EXPECT_EQ(calls[3].text, "baud=9600 data=8 parity=N stop=1 dtr=off");
    // Bytes left from an earlier run are dropped once the timeouts hold.
    EXPECT_EQ(calls[6].args[1], static_cast<unsigned long long>(PURGE_RXCLEAR));
    EXPECT_EQ(kernel32::count("CloseHandle"), 0);
}

// A second open of an open index would lose the first handle, which keeps
// the port from every other program: the first is closed (with its two
// events) before the new CreateFileA.  The latency timer of a Windows line
// is never known.
TEST_F(Win32Backend, ASecondOpenClosesTheFirstHandleFirst)
{
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(ComportAdapterTimerMs(2), -1);
    const std::size_t before = kernel32::calls().size();
    ASSERT_EQ(open(), 0);
    std::vector<std::string> names;
    for (std::size_t i = before; i < kernel32::calls().size(); i++)
        names.push_back(kernel32::calls()[i].name);
    auto create = std::find(names.begin(), names.end(), "CreateFileA");
    ASSERT_NE(create, names.end());
    EXPECT_EQ(std::count(names.begin(), create, "CloseHandle"), 3);
    EXPECT_EQ(ComportAdapterTimerMs(2), -1);
}

struct FailingStep {
    const char *function;
    const char *message;
    int closes; // CloseHandle calls: the handle and its two events, once obtained
};

TEST_F(Win32Backend, EachFailingStepOfAnOpenPrintsOneLineAndClosesWhatItOpened)
{
    const FailingStep steps[] = {
        {"CreateFileA", "unable to open comport\n\\\\.\\COM3: system error 31", 0},
        {"CreateEventA", "unable to open comport\n\\\\.\\COM3: system error 31", 1},
        {"BuildCommDCBA", "unable to set comport dcb settings", 3},
        {"SetCommState", "unable to set comport cfg settings", 3},
        {"SetCommTimeouts", "unable to set comport time-out settings", 3},
        {"PurgeComm", "unable to set comport cfg settings", 3},
        {"ClearCommError", "unable to set comport cfg settings", 3},
    };
    for (const FailingStep &step : steps) {
        for (int verbose : {0, 1}) {
            SCOPED_TRACE(std::string(step.function) + " verbose " + std::to_string(verbose));
            fresh();
            kernel32::fail(step.function);
            std::string printed;
            EXPECT_EQ(open(9600, 250, verbose, &printed), 1);
            EXPECT_EQ(printed, verbose ? std::string(step.message) + "\n" : "");
            EXPECT_EQ(kernel32::count("CloseHandle"), step.closes);
            // The last call on the port, after which only the message's
            // words are looked up.
            std::vector<std::string> names = kernel32::call_names();
            names.erase(std::remove(names.begin(), names.end(), "FormatMessageA"), names.end());
            EXPECT_EQ(names.back(), step.closes ? "CloseHandle" : step.function);
        }
    }
}

// FormatMessageA writes the ANSI code page; a console shows its own output
// code page.  On a console the text is converted, into a pipe it goes as
// written.
TEST_F(Win32Backend, TheSystemsWordsAreConvertedForAConsoleOnly)
{
    const DWORD error = 1450;
    const std::string ansi = "Zugriff f\xE4llt aus \x80.\r\n"; // Windows-1252
    struct Case {
        bool console;
        UINT code_page;
        std::string shown;
    };
    const Case cases[] = {
        {false, 850, "Zugriff f\xE4llt aus \x80"},
        {true, 850, "Zugriff f\x84llt aus ?"}, // 850 has no euro sign
        {true, 866, "Zugriff f?llt aus ?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.console) + " " + std::to_string(c.code_page));
        fresh();
        kernel32::set_system_text(error, ansi);
        kernel32::set_consoles(c.console, false, c.code_page);
        kernel32::fail("CreateFileA", error);
        std::string printed;
        EXPECT_EQ(open(9600, 250, 1, &printed), 1);
        EXPECT_TRUE(same_bytes(printed, "unable to open comport\n\\\\.\\COM3: " + c.shown + "\n"));
        // The length asked for, then the text converted.
        EXPECT_EQ(kernel32::count("WideCharToMultiByte"), c.console ? 2 : 0);
    }
}

// The system's text on the reason's line: its full stop, trailing spaces
// and line end trimmed; one that is nothing else, or that does not fit the
// 256-byte buffer, gives the code; 255 bytes fit whole.  On a console it is
// converted through UTF-16, each step asking for the length first and then
// given exactly that room; a conversion that fails leaves the ANSI text.
struct SystemTextCase {
    const char *name;
    std::string text; // as FormatMessageA gives it
    bool console;
    const char *failing; // a conversion told to fail, or null
    std::string shown;
};

TEST_F(Win32Backend, TheSystemsTextIsTrimmedAndConvertedOnlyWhenItCan)
{
    const DWORD error = 1450;
    const SystemTextCase cases[] = {
        {"trimmed", "No resources.  \r\n", false, nullptr, "No resources"},
        {"only a stop", ".", false, nullptr, "system error 1450"},
        {"only a line end", "\r\n", false, nullptr, "system error 1450"},
        {"255 bytes", std::string(255, 'x'), false, nullptr, std::string(255, 'x')},
        {"256 bytes", std::string(256, 'x'), false, nullptr, "system error 1450"},
        {"on a console", "Zugriff f\xE4llt.\r\n", true, nullptr, "Zugriff f\x84llt"},
        {"to UTF-16 fails", "Zugriff f\xE4llt.\r\n", true, "MultiByteToWideChar",
         "Zugriff f\xE4llt"},
        {"from UTF-16 fails", "Zugriff f\xE4llt.\r\n", true, "WideCharToMultiByte",
         "Zugriff f\xE4llt"},
    };
    for (const SystemTextCase &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        kernel32::set_system_text(error, c.text);
        kernel32::set_consoles(c.console, false, 850);
        kernel32::fail("CreateFileA", error);
        if (c.failing != nullptr)
            kernel32::fail(c.failing, error); // the double keeps one code for all
        std::string printed;
        EXPECT_EQ(open(9600, 250, 1, &printed), 1);
        EXPECT_TRUE(same_bytes(printed, "unable to open comport\n\\\\.\\COM3: " + c.shown + "\n"));
        if (!c.console || c.failing != nullptr)
            continue;
        const unsigned long long length = c.shown.size() + 1;
        std::vector<std::vector<unsigned long long>> to_wide, from_wide;
        for (const kernel32::Call &call : kernel32::calls()) {
            if (call.name == "MultiByteToWideChar")
                to_wide.push_back(call.args);
            if (call.name == "WideCharToMultiByte")
                from_wide.push_back(call.args);
        }
        EXPECT_EQ(to_wide, (std::vector<std::vector<unsigned long long>>{
                               {CP_ACP, 0, ~0ull, 0}, {CP_ACP, 0, ~0ull, length}}));
        EXPECT_EQ(from_wide, (std::vector<std::vector<unsigned long long>>{
                                 {850, 0, ~0ull, 0, 0, 0}, {850, 0, ~0ull, length, 0, 0}}));
    }
}

TEST_F(Win32Backend, AFailedOpenSaysWhyInTheSystemsWords)
{
    const std::pair<DWORD, std::string> reasons[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified;\nno such port: Device "
                               "Manager lists the ports under Ports (COM & LPT)"},
        {ERROR_ACCESS_DENIED,
         "Access is denied;\nanother program holds the port, or the port's rights leave this "
         "user out:\nclose that program and try again"},
        {ERROR_SHARING_VIOLATION,
         "system error 32;\nanother program holds the port: close it and try again"},
    };
    for (const auto &[error, reason] : reasons) {
        SCOPED_TRACE(error);
        fresh();
        // A text too long for the line's buffer is no text: the code stands in.
        kernel32::set_system_text(ERROR_SHARING_VIOLATION, std::string(300, 'x') + ".\r\n");
        kernel32::fail("CreateFileA", error);
        std::string printed;
        EXPECT_EQ(open(9600, 250, 1, &printed), 1);
        EXPECT_EQ(printed, "unable to open comport\n\\\\.\\COM3: " + reason + "\n");
        EXPECT_EQ(ComportOpenError(2), static_cast<int>(error));
        // The system's own text in the user's language (language 0), its
        // inserts left as they stand: no arguments are passed for them.
        const kernel32::Call &text = kernel32::calls().back();
        ASSERT_EQ(text.name, "FormatMessageA");
        EXPECT_EQ(text.args, (std::vector<unsigned long long>{FORMAT_MESSAGE_FROM_SYSTEM |
                                                                  FORMAT_MESSAGE_IGNORE_INSERTS,
                                                              error, 0, 256, 0}));
        EXPECT_EQ(open(9600, 250, 0, &printed), 1);
        EXPECT_EQ(printed, "");
    }
}

TEST_F(Win32Backend, IndexAndRateAreRefusedBeforeAnyCall)
{
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(OpenComport(32, 9600, 250, 1), 1); }),
              "illegal comport number\n");
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(OpenComport(0, 921600, 250, 0), 1); }),
              "invalid baudrate\n");
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(OpenComport(0, 9601, 250, 1), 1); }),
              "invalid baudrate\nthe rates are 110, 300, 600, 1200, 2400, 4800, 9600, 19200, "
              "38400, 57600,\n115200, 128000, 230400, 256000, 345600, 460800\n");
    EXPECT_TRUE(kernel32::calls().empty());
}

TEST_F(Win32Backend, TheDcbAtEveryRateIs8N1WithoutDtrOrFlowControl)
{
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000,
                     230400, 256000, 345600, 460800}) {
        SCOPED_TRACE(rate);
        fresh();
        ASSERT_EQ(open(rate), 0);
        DCB dcb = kernel32::applied_dcb();
        EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
        EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(rate));
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(dcb.fBinary, 1u); // Windows supports no other mode
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fOutX, 0u);
        EXPECT_EQ(dcb.fInX, 0u);
        EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
        // Drivers refuse a DCB whose two flow characters are equal: the
        // usual DC1 and DC3, though XON/XOFF stays off.
        EXPECT_EQ(dcb.XonChar, 0x11);
        EXPECT_EQ(dcb.XoffChar, 0x13);
        // Started from zero: what BuildCommDCB leaves alone stays cleared.
        EXPECT_EQ(dcb.fNull, 0u);
        EXPECT_EQ(dcb.fAbortOnError, 0u);
        EXPECT_EQ(dcb.fErrorChar, 0u);
        EXPECT_EQ(dcb.fDsrSensitivity, 0u);
        EXPECT_EQ(dcb.XonLim, 0);
        EXPECT_EQ(dcb.XoffLim, 0);
        EXPECT_EQ(dcb.ErrorChar, 0);
        EXPECT_EQ(dcb.EofChar, 0);
        EXPECT_EQ(dcb.EvtChar, 0);
    }
}

TEST_F(Win32Backend, TimeoutFieldsFollowTheTimeout)
{
    struct Case {
        int timeout;
        DWORD fields[5];
    } cases[] = {
        {0, {MAXDWORD, 0, 0, 0, 0}}, {250, {250, 250, 0, 250, 0}}, {40, {40, 40, 0, 40, 0}}};
    auto expect_fields = [](const Case &c) {
        COMMTIMEOUTS t = kernel32::applied_timeouts();
        EXPECT_EQ(t.ReadIntervalTimeout, c.fields[0]);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, c.fields[1]);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, c.fields[2]);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.fields[3]);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, c.fields[4]);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        fresh();
        ASSERT_EQ(open(9600, c.timeout), 0);
        expect_fields(c);
        // The same fields when an open port's timeout is changed; from 0
        // every field is set anew.
        ASSERT_EQ(SetComportTimeout(2, c.timeout == 0 ? 250 : 0), 1);
        ASSERT_EQ(SetComportTimeout(2, c.timeout), 1);
        expect_fields(c);
    }
    EXPECT_EQ(SetComportTimeout(5, 40), 0); // not open
}

// --- transfers on an open port ------------------------------------------------

class Win32Transfers : public Win32Backend {
protected:
    void SetUp() override
    {
        Win32Backend::SetUp();
        ASSERT_EQ(open(), 0);
    }
};

TEST_F(Win32Transfers, ReadsMapToBytesTimeoutsAndFailures)
{
    kernel32::feed_read("\xFF");
    kernel32::feed_read("");
    kernel32::feed_read_failure();
    EXPECT_EQ(ReceiveByte(2), 255); // never taken for the -1 of a timeout
    EXPECT_EQ(ComportFailed(2), 0);
    EXPECT_EQ(ReceiveByte(2), -1);
    EXPECT_EQ(ComportFailed(2), 0);
    EXPECT_EQ(ReceiveByte(2), -1);
    EXPECT_EQ(ComportFailed(2), 1);
    // A failure is told from a timeout by ComportFailed, and the next read
    // that works clears it.
    kernel32::feed_read_failure();
    unsigned char buf[4];
    EXPECT_EQ(PollComport(2, buf, 4), 0);
    EXPECT_EQ(ComportFailed(2), 1);
    kernel32::feed_read("ok");
    EXPECT_EQ(PollComport(2, buf, 4), 2);
    EXPECT_EQ(ComportFailed(2), 0);
}

// How an I/O ended, as GetOverlappedResult tells it: a timeout as Wine
// reports it is none, an abort this program did not ask for is.
TEST_F(Win32Transfers, AnIoEndedByTheSystemIsAFailureUnlessItTimedOut)
{
    const std::pair<DWORD, int> rows[] = {
        {ERROR_GEN_FAILURE, 1}, {ERROR_OPERATION_ABORTED, 1}, {ERROR_TIMEOUT, 0}};
    for (const auto &[error, failed] : rows) {
        SCOPED_TRACE(error);
        kernel32::feed_read("x");
        kernel32::fail_nth("GetOverlappedResult", 1, error);
        unsigned char buf[4];
        EXPECT_EQ(PollComport(2, buf, 4), 0);
        EXPECT_EQ(ComportFailed(2), failed);
        unsigned char byte = 'w';
        EXPECT_EQ(SendBuf(2, &byte, 1), 1);
        EXPECT_EQ(ComportFailed(2), 0);
    }
}

// Wine ends an overlapped read whose timeouts have passed with ERROR_TIMEOUT
// where Windows reports success with no bytes: both are a timeout.
TEST_F(Win32Transfers, AReadEndedByItsTimeoutIsATimeoutAsWindowsAndWineReportIt)
{
    for (bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "as Wine reports it" : "as Windows documents it");
        fresh();
        kernel32::real_time_line();
        if (wine)
            kernel32::timeouts_as_errors();
        ASSERT_EQ(open(), 0);
        kernel32::set_tick(5000);
        EXPECT_EQ(ReceiveByte(2), -1);
        EXPECT_EQ(ComportFailed(2), 0);
        EXPECT_EQ(kernel32::tick(), 5000u + 250); // one read timeout
        kernel32::feed_read("O");
        EXPECT_EQ(ReceiveByte(2), 'O');
    }
}

// A driver that ignores its timeouts holds a read only until the bound:
// the read's size times the timeout, and 5 s more; then the read is
// cancelled and ends as a timeout.  A timeout that could not be set leaves
// the bound of the one before.
TEST_F(Win32Backend, AReadADriverHoldsIsCancelledAtItsBound)
{
    struct Row {
        const char *name;
        int size;
        int new_timeout; // -1: none asked for
        bool setting_fails;
        unsigned long long bound;
    };
    const Row rows[] = {
        {"one_byte", 1, -1, false, 250 + 5000},
        {"ten_bytes", 10, -1, false, 10 * 250 + 5000},
        {"timeout_changed", 1, 1000, false, 1000 + 5000},
        {"timeout_not_changed", 1, 1000, true, 250 + 5000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fresh();
        kernel32::real_time_line();
        kernel32::ignore_timeouts();
        ASSERT_EQ(open(9600, 250), 0);
        if (row.new_timeout >= 0) {
            if (row.setting_fails)
                kernel32::fail("SetCommTimeouts");
            EXPECT_EQ(SetComportTimeout(2, row.new_timeout), row.setting_fails ? 0 : 1);
        }
        kernel32::set_tick(1000);
        unsigned char buf[16];
        EXPECT_EQ(PollComport(2, buf, row.size), 0);
        EXPECT_EQ(ComportFailed(2), 0);
        EXPECT_EQ(kernel32::tick(), 1000 + row.bound);
        EXPECT_EQ(kernel32::count("CancelIo"), 1);
    }
}

// With no timeout (or one below 0) a write has the line's time as its
// bound: its bytes at the rate, behind those still on their way, and 5 s.
TEST_F(Win32Backend, NoTimeoutGivesAWriteTheLineTimeAsItsBound)
{
    for (int timeout : {0, -1}) {
        SCOPED_TRACE(timeout);
        fresh();
        kernel32::real_time_line();
        ASSERT_EQ(open(110, timeout), 0);
        const unsigned char ten[10] = {};
        ASSERT_EQ(SendBuf(2, ten, 10), 10); // 910 ms at 110 baud
        ASSERT_EQ(SendByte(2, 'x'), 1);
        std::vector<unsigned long long> waits;
        for (const kernel32::Call &call : kernel32::calls()) {
            if (call.name == "WaitForMultipleObjects")
                waits.push_back(call.args[1]);
        }
        // The byte's own 91 ms; the ten have left by then.
        EXPECT_EQ(waits, (std::vector<unsigned long long>{910 + 5000, 91 + 5000}));
    }
}

// What a port that lost an I/O to its driver does from then on, told as
// text by the process it ran in: the slot stays lost for the process's life.
std::string lost_port_in_own_process(bool writing)
{
    return told_by_child([writing] {
        kernel32::reset();
        kernel32::real_time_line();
        kernel32::ignore_timeouts();
        kernel32::ignore_cancel();
        kernel32::hold_writes();
        std::string told;
        (void)stdout_of([&] { told += "open " + std::to_string(OpenComport(2, 9600, 250, 1)); });
        kernel32::set_tick(1000);
        unsigned char buf[4] = {};
        int moved = writing ? SendByte(2, 'x') : PollComport(2, buf, 1);
        told += " moved " + std::to_string(moved) + " failed " + std::to_string(ComportFailed(2));
        told += " after " + std::to_string(kernel32::tick() - 1000) + " ms, cancels " +
                std::to_string(kernel32::count("CancelIo"));
        const std::size_t calls = kernel32::calls().size();
        kernel32::feed_read("late");
        told += "; then read " + std::to_string(PollComport(2, buf, 4)) + " write " +
                std::to_string(SendByte(2, 'x')) + " failed " + std::to_string(ComportFailed(2)) +
                " calls " + std::to_string(kernel32::calls().size() - calls);
        told += "; close " + std::to_string(CloseComport(2));
        (void)stdout_of([&] { told += " reopen " + std::to_string(OpenComport(2, 9600, 250, 0)); });
        told += " error " + std::to_string(ComportOpenError(2)) + " creates " +
                std::to_string(kernel32::count("CreateFileA"));
        return told;
    });
}

// A driver that ignores the cancel too keeps its I/O: the wait for the
// cancel has a bound of 5 s, and past it the port is lost.  Its reads and
// writes fail at once from then on, no call reaching the driver, and the
// slot is not opened again.
TEST(Win32LostPort, AnIoTheDriverKeepsPastItsCancelLosesThePort)
{
    const std::string after_it = "; then read 0 write 0 failed 1 calls 0; close 1 reopen 1 "
                                 "error 170 creates 1";
    // The read's bound (one byte, 250 ms, and 5 s), then the cancel's 5 s.
    EXPECT_EQ(lost_port_in_own_process(false),
              "open 0 moved 0 failed 1 after 10250 ms, cancels 1" + after_it);
    EXPECT_EQ(lost_port_in_own_process(true),
              "open 0 moved 0 failed 1 after 10250 ms, cancels 1" + after_it);
}

// A wait that fails is no wait: the I/O is cancelled and fails.
TEST_F(Win32Transfers, AFailedWaitIsAFailureOfTheIo)
{
    kernel32::real_time_line();
    kernel32::feed_answer(1, "late", 100);
    kernel32::fail_nth("WaitForMultipleObjects", 2); // the read's, after the write's
    unsigned char buf[4];
    EXPECT_EQ(SendByte(2, 'x'), 1);
    EXPECT_EQ(PollComport(2, buf, 4), 0);
    EXPECT_EQ(ComportFailed(2), 1);
    EXPECT_EQ(kernel32::count("CancelIo"), 1);
    // The cancel ended the read; the port goes on.
    EXPECT_EQ(PollComport(2, buf, 4), 4);
    EXPECT_EQ(ComportFailed(2), 0);
}

// A write longer than the port's own buffer goes in parts of 4096, and
// stops at the first part cut short.
TEST_F(Win32Transfers, ALongWriteGoesInPartsOfTheBuffer)
{
    std::string bytes(9000, '\0');
    for (std::size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 7);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    EXPECT_EQ(SendBuf(2, data, 9000), 9000);
    EXPECT_EQ(kernel32::written(), bytes);
    std::vector<unsigned long long> sizes;
    for (const kernel32::Call &call : kernel32::calls())
        if (call.name == "WriteFile")
            sizes.push_back(call.args[1]);
    EXPECT_EQ(sizes, (std::vector<unsigned long long>{4096, 4096, 808}));
    kernel32::limit_writes(100);
    EXPECT_EQ(SendBuf(2, data, 9000), 100);
    EXPECT_EQ(kernel32::count("WriteFile"), 4);
}

// What waited at the open is dropped, unless the run keeps it for an owed
// answer.
TEST_F(Win32Backend, InputWaitingAtTheOpenIsDroppedUnlessKept)
{
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        fresh();
        ComportKeepInputOnOpen(keep);
        ASSERT_EQ(open(), 0);
        int clears = 0;
        for (const kernel32::Call &call : kernel32::calls())
            clears += call.name == "PurgeComm" && call.args[1] == PURGE_RXCLEAR;
        EXPECT_EQ(clears, keep ? 0 : 1);
    }
    ComportKeepInputOnOpen(0);
}

// Either of the port's two events not made fails the open, which closes
// what it had.
TEST_F(Win32Backend, AnOpenWhoseSecondEventFailsClosesTheFirst)
{
    ASSERT_EQ(open(), 0); // the process's stop events, made once
    fresh();
    kernel32::fail_nth("CreateEventA", 2);
    std::string printed;
    EXPECT_EQ(open(9600, 250, 1, &printed), 1);
    EXPECT_EQ(kernel32::count("CreateEventA"), 2);
    EXPECT_EQ(kernel32::count("CloseHandle"), 2); // the port and the first event
    EXPECT_EQ(kernel32::count("SetCommState"), 0);
}

// Windows names no boot, and no holder of a port.
TEST_F(Win32Backend, NoBootAndNoHolderAreKnown)
{
    char text[8] = "kept";
    EXPECT_EQ(ComportClockBoot(text, 0), 0);
    EXPECT_EQ(std::string(text), "kept");
    EXPECT_EQ(ComportClockBoot(text, 1), 0);
    EXPECT_EQ(std::string(text), "");
    char holder[32] = "";
    EXPECT_EQ(ComportOtherHolder(2, holder, sizeof holder), 0);
}

TEST_F(Win32Transfers, PollComportReadsAtMost4096)
{
    unsigned char buf[5000];
    kernel32::feed_read(std::string(4096, 'x'));
    EXPECT_EQ(PollComport(2, buf, 5000), 4096);
    EXPECT_EQ(kernel32::count("ReadFile"), 1);
    auto read = std::find_if(kernel32::calls().begin(), kernel32::calls().end(),
                             [](const kernel32::Call &c) { return c.name == "ReadFile"; });
    EXPECT_EQ(read->args[1], 4096u);
    kernel32::feed_read_failure();
    EXPECT_EQ(PollComport(2, buf, 10), 0);
    EXPECT_EQ(ComportFailed(2), 1);
}

TEST_F(Win32Transfers, WritesMapToCountsAndFailures)
{
    const unsigned char block[3] = {'a', 0x00, 0xFF};
    EXPECT_EQ(SendByte(2, 'x'), 1);
    EXPECT_EQ(SendBuf(2, block, 3), 3);
    EXPECT_EQ(kernel32::written(), std::string("xa\0\xFF", 4));
    kernel32::limit_writes(0); // the write timed out with nothing sent
    EXPECT_EQ(SendByte(2, 'x'), 0);
    EXPECT_EQ(SendBuf(2, block, 3), 0);
    EXPECT_EQ(ComportFailed(2), 0);
    kernel32::fail("WriteFile");
    EXPECT_EQ(SendByte(2, 'x'), 0);
    EXPECT_EQ(SendBuf(2, block, 3), -1);
    EXPECT_EQ(ComportFailed(2), 1);
}

// A port that is not open, or no more: every call fails as its result says,
// and none reaches KERNEL32 with a stale handle.
TEST_F(Win32Transfers, APortNotOpenTouchesNoHandle)
{
    ASSERT_EQ(CloseComport(2), 1);
    const std::size_t calls = kernel32::calls().size();
    const unsigned char block[3] = {'a', 'b', 'c'};
    EXPECT_EQ(SendBuf(2, block, 3), -1);
    EXPECT_EQ(SendByte(2, 'x'), 0);
    EXPECT_EQ(ReceiveByte(2), -1);
    EXPECT_EQ(SetDTR(2), 0);
    EXPECT_EQ(ClrDTR(2), 0);
    EXPECT_EQ(ByteReady(2), 0);
    EXPECT_EQ(ClearInput(2), 0);
    EXPECT_EQ(IsCTSEnabled(2), 0);
    EXPECT_EQ(ComportLineFaults(2), 0);
    EXPECT_EQ(CloseComport(2), 0);
    EXPECT_EQ(kernel32::calls().size(), calls);
    // Asked of no port, it says so by its 0 alone: nothing is printed.
    int error = -1;
    EXPECT_EQ(stdout_of([&] { error = ComportOpenError(-1); }), "");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(stdout_of([&] { error = ComportOpenError(32); }), "");
    EXPECT_EQ(error, 0);
    // Nor has it a key.
    char key[64];
    char instance[64];
    int keyed = -1;
    EXPECT_EQ(stdout_of([&] { keyed = ComportDeviceKey(-1, key, 64, instance, 64); }), "");
    EXPECT_EQ(keyed, 0);
}

TEST_F(Win32Transfers, LineControlCallsPassTheirResults)
{
    EXPECT_EQ(ClearInput(2), 1);
    const auto &purge = kernel32::calls()[kernel32::calls().size() - 2];
    EXPECT_EQ(purge.name, "PurgeComm");
    EXPECT_EQ(purge.args[1], static_cast<unsigned long long>(PURGE_RXCLEAR));
    EXPECT_EQ(SetDTR(2), 1);
    EXPECT_EQ(kernel32::calls().back().args[1], static_cast<unsigned long long>(SETDTR));
    EXPECT_EQ(ClrDTR(2), 1);
    EXPECT_EQ(kernel32::calls().back().args[1], static_cast<unsigned long long>(CLRDTR));
    EXPECT_EQ(IsCTSEnabled(2), 1);
    EXPECT_EQ(ByteReady(2), 0);
    kernel32::feed_read("z");
    EXPECT_EQ(ByteReady(2), 1);
    kernel32::set_modem_status(0); // CTS clear
    EXPECT_EQ(IsCTSEnabled(2), 0);
    kernel32::fail("EscapeCommFunction");
    kernel32::fail("GetCommModemStatus");
    EXPECT_EQ(SetDTR(2), 0);
    EXPECT_EQ(ClrDTR(2), 0);
    EXPECT_EQ(IsCTSEnabled(2), 0);
    kernel32::fail("ClearCommError");
    kernel32::feed_read("z");
    EXPECT_EQ(ByteReady(2), 0);
    kernel32::fail("PurgeComm");
    EXPECT_EQ(ClearInput(2), 0);
    EXPECT_EQ(CloseComport(2), 1);
}

TEST_F(Win32Transfers, AFailedCloseIsReportedAndAReopenStartsClean)
{
    kernel32::feed_read_failure();
    EXPECT_EQ(ReceiveByte(2), -1);
    EXPECT_EQ(ComportFailed(2), 1);
    kernel32::fail("CloseHandle");
    EXPECT_EQ(CloseComport(2), 0);
    EXPECT_EQ(CloseComport(2), 0);                // already closed: not closed again
    EXPECT_EQ(kernel32::count("CloseHandle"), 3); // the port and its two events, once
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(ComportFailed(2), 0);
}

// --- line faults ---------------------------------------------------------------

TEST_F(Win32Backend, EachCommErrorIsKeptAsItsLineFaultUntilTheInputIsCleared)
{
    const struct {
        DWORD error;
        int fault;
    } kinds[] = {{CE_BREAK, LINE_BREAK},
                 {CE_FRAME, LINE_FRAMING},
                 {CE_RXPARITY, LINE_PARITY},
                 {CE_OVERRUN, LINE_OVERRUN},
                 {CE_RXOVER, LINE_BUFFER_OVERRUN}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.fault);
        fresh();
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(ComportLineFaults(2), 0);
        kernel32::report_comm_errors(kind.error);
        EXPECT_EQ(ByteReady(2), 0); // ClearCommError reports and clears it here
        EXPECT_EQ(ComportLineFaults(2), kind.fault);
        EXPECT_EQ(ComportLineFaults(2), kind.fault);
        EXPECT_EQ(ClearInput(2), 1);
        EXPECT_EQ(ComportLineFaults(2), 0);
        EXPECT_EQ(CloseComport(2), 1);
    }
}

TEST_F(Win32Backend, ErrorFlagsLeftFromAnEarlierRunAreDroppedAtOpen)
{
    kernel32::report_comm_errors(CE_BREAK | CE_FRAME);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(ComportLineFaults(2), 0);
    kernel32::report_comm_errors(CE_FRAME | CE_OVERRUN);
    EXPECT_EQ(ComportLineFaults(2), LINE_FRAMING | LINE_OVERRUN);
    EXPECT_EQ(CloseComport(2), 1);
}

// --- the answer limit on the tick count -----------------------------------------

TEST_F(Win32Transfers, SilenceIsTimedOnThePerformanceCounter)
{
    // Every read times out at once and the counter moves 250 ms per look:
    // the answer is given up after 10 s of it, however long the wall clock
    // (or the system time) says it took.  The counter is 64 bits wide: a
    // wait across 2^32 ms, where GetTickCount would wrap, neither ends there
    // nor runs on past its limit.
    for (unsigned long long start : {1000000ull, 0xFFFFFFFFull - 3000}) {
        SCOPED_TRACE(start);
        kernel32::set_tick(start, 250);
        ASSERT_EQ(open(), 0);
        port = 2;
        answer_timeout = 10000;
        int reads_before = kernel32::count("ReadFile");
        EXPECT_EQ(rx_wait(2), -1);
        EXPECT_EQ(SDanswerStatus(), END_NO_ANSWER);
        int reads = kernel32::count("ReadFile") - reads_before;
        EXPECT_GE(reads, 10000 / 250 / 2);
        EXPECT_LE(reads, 10000 / 250 + 2);
    }
}

TEST_F(Win32Transfers, TheLineIsTimedFinerThanTheTickCountSteps)
{
    // GetTickCount steps in about 15.6 ms: a turnaround of 5 ms would read 0
    // or 16 on it.
    kernel32::set_tick_resolution(16);
    kernel32::set_tick(32000);
    ASSERT_EQ(open(115200), 0);
    kernel32::set_tick(32000 + 5);
    EXPECT_EQ(ComportSilentMs(2), 5);
    kernel32::feed_read("O");
    kernel32::set_tick(32000 + 12);
    EXPECT_EQ(ReceiveByte(2), 'O');
    EXPECT_EQ(ComportLastGapMs(2), 12);
}

TEST_F(Win32Transfers, SilenceStartsWhenTheRequestHasLeftTheLine)
{
    // 512 bytes at 300 baud are 17067 ms on the wire.
    kernel32::set_tick(5000);
    ASSERT_EQ(open(300), 0);
    const std::vector<unsigned char> block(512, 'b');
    ASSERT_EQ(SendBuf(2, block.data(), 512), 512);
    kernel32::set_tick(5000 + 17066);
    EXPECT_EQ(ComportSilentMs(2), 0);
    kernel32::set_tick(5000 + 17067 + 10000);
    EXPECT_EQ(ComportSilentMs(2), 10000);
    kernel32::feed_read("O");
    EXPECT_EQ(ReceiveByte(2), 'O');
    EXPECT_EQ(ComportSilentMs(2), 0);
}

TEST_F(Win32Transfers, TheLineClockCountsEveryWriteAtTheRate)
{
    // Two 512-byte blocks at 300 baud queue one behind the other: 34134 ms.
    kernel32::set_tick(1000);
    ASSERT_EQ(open(300), 0);
    const std::vector<unsigned char> block(512, 'b');
    ASSERT_EQ(SendBuf(2, block.data(), 512), 512);
    ASSERT_EQ(SendBuf(2, block.data(), 512), 512);
    kernel32::set_tick(1000 + 34133);
    EXPECT_EQ(ComportSilentMs(2), 0);
    kernel32::set_tick(1000 + 34134 + 5);
    EXPECT_EQ(ComportSilentMs(2), 5);
    // Seven single bytes at 110 baud: 637 ms.
    kernel32::set_tick(100000);
    ASSERT_EQ(open(110), 0);
    for (int i = 0; i < 7; i++)
        ASSERT_EQ(SendByte(2, 'x'), 1);
    kernel32::set_tick(100000 + 636);
    EXPECT_EQ(ComportSilentMs(2), 0);
    kernel32::set_tick(100000 + 637 + 3);
    EXPECT_EQ(ComportSilentMs(2), 3);
    // A write that sent nothing leaves the clock alone.
    kernel32::limit_writes(0);
    EXPECT_EQ(SendByte(2, 'x'), 0);
    EXPECT_EQ(ComportSilentMs(2), 3);
    // A silence longer than an int holds at its largest value.
    kernel32::set_tick(100000 + 637 + (1ull << 31));
    EXPECT_EQ(ComportSilentMs(2), 0x7FFFFFFF);
}

// The time bytes take on the line at the rate it was opened at: ten bits a
// byte, rounded up to the next whole ms (a byte part way out is still on
// the line); no time for a port never opened.
TEST_F(Win32Transfers, TheLineTimeOfBytesIsRoundedUpToTheMs)
{
    struct Row {
        int baud;
        int bytes;
        int ms;
    };
    const Row rows[] = {
        {9600, 0, 0},   {9600, 1, 2},        {9600, 96, 100},          {9600, 97, 102},
        {115200, 1, 1}, {115200, 1152, 100}, {115200, 1153, 101},      {110, 1, 91},
        {300, 3, 100},  {300, 1024, 34134},  {110, 1 << 20, 95325091},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.baud) + " baud, " + std::to_string(row.bytes) + " bytes");
        ASSERT_EQ(open(row.baud), 0);
        EXPECT_EQ(ComportLineTimeMs(2, row.bytes), row.ms);
    }
    // The first port's clock is its own too.
    ASSERT_EQ(stdout_of([] { EXPECT_EQ(OpenComport(0, 9600, 250, 0), 0); }), "");
    EXPECT_EQ(ComportLineTimeMs(0, 96), 100);
    EXPECT_EQ(CloseComport(0), 1);
    EXPECT_EQ(ComportLineTimeMs(COMPORT_COUNT - 1, 100), 0); // no test opens it
    EXPECT_EQ(ComportLineTimeMs(-1, 100), 0);
    EXPECT_EQ(ComportLineTimeMs(PORT_SLOTS, 100), 0);
}

// --ports: the COM names among the MS-DOS device names, in number order,
// each with the device it stands for; a list too long for the first buffer
// is asked for again with more room.
TEST_F(Win32Backend, ThePortsListedAreTheComNamesInNumberOrder)
{
    std::vector<std::pair<std::string, std::string>> devices = {
        {"LPT1", "\\Device\\Parallel0"}, {"COM45", "\\Device\\VCP0"},
        {"COM3", "\\Device\\Serial0"},   {"COMX", "\\Device\\Other"},
        {"COM010", "\\Device\\Odd"},     {"C:", "\\Device\\HarddiskVolume1"},
    };
    for (int i = 0; i < 2000; i++)
        devices.push_back({"Volume" + std::to_string(i), "\\Device\\V"});
    kernel32::set_dos_devices(devices);
    int listed = -1;
    EXPECT_EQ(stdout_of([&] { listed = ComportPrintPorts(); }),
              "COM3     port 3   \\Device\\Serial0\n"
              "COM45             \\Device\\VCP0\n");
    EXPECT_EQ(listed, 2);
    std::vector<unsigned long long> sizes;
    for (const kernel32::Call &call : kernel32::calls()) {
        if (call.name == "QueryDosDeviceA" && call.text.empty())
            sizes.push_back(call.args[0]);
    }
    EXPECT_EQ(sizes, (std::vector<unsigned long long>{16384, 32768}));
}

// The list asked for again fails for another reason, or stays too long
// for the largest room (1 MiB): no names, nothing left allocated, and the
// ports SetupAPI shows are listed all the same.
TEST_F(Win32Backend, AListOfNamesThatCannotBeHadListsWhatSetupApiShows)
{
    std::vector<std::pair<std::string, std::string>> long_list = {{"COM3", "\\Device\\Serial0"}};
    for (int i = 0; i < 2000; i++)
        long_list.push_back({"Volume" + std::to_string(i), "\\Device\\V"});
    std::vector<std::pair<std::string, std::string>> longest = {{"COM3", "\\Device\\Serial0"}};
    longest.push_back({std::string(1024 * 1024, 'V'), "\\Device\\V"});
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> devices;
        bool second_fails;
        std::vector<unsigned long long> sizes;
    };
    const Row rows[] = {
        {"second_query_fails", long_list, true, {16384, 32768}},
        {"longer_than_the_largest_room",
         longest,
         false,
         {16384, 32768, 65536, 131072, 262144, 524288, 1048576}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kernel32::reset();
        kernel32::set_setup_devices({{"COM4", "USB Serial Port (COM4)", "", "", ""}});
        kernel32::set_dos_devices(row.devices);
        if (row.second_fails)
            kernel32::fail_nth("QueryDosDeviceA", 2, ERROR_ACCESS_DENIED);
        int listed = -1;
        EXPECT_EQ(stdout_of([&] { listed = ComportPrintPorts(); }),
                  "COM4     port 4   USB Serial Port (COM4)\n");
        EXPECT_EQ(listed, 1);
        std::vector<unsigned long long> sizes;
        for (const kernel32::Call &call : kernel32::calls()) {
            if (call.name == "QueryDosDeviceA" && call.text.empty())
                sizes.push_back(call.args[0]);
        }
        EXPECT_EQ(sizes, row.sizes);
    }
}

// --ports as Device Manager shows the ports: each of the Ports class's
// devices that SetupAPI finds present, with its friendly name, its maker
// and, for a USB device, VID:PID and the serial number its instance id
// carries; a COM name SetupAPI does not show comes from the MS-DOS device
// names.  Every handle opened is closed.
TEST_F(Win32Backend, ThePortsListedAreThoseDeviceManagerShows)
{
    kernel32::set_setup_devices({
        // An FTDI adapter on FTDI's own bus, and one on the USB bus.
        {"COM3", "USB Serial Port (COM3)", "FTDI", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
         "FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000"},
        {"COM4", "USB Serial Port (COM4)", "FTDI", "USB\\VID_0403&PID_6015&REV_1000",
         "USB\\VID_0403&PID_6015\\DN01ABCD"},
        // A CDC device, through Windows' own driver.
        {"COM7", "USB Serial Device (COM7)", "Microsoft", "USB\\VID_2341&PID_0043&REV_0001",
         "USB\\VID_2341&PID_0043\\75735323"},
        // A built-in port.
        {"COM1", "Communications Port (COM1)", "(Standard port types)", "ACPI\\PNP0501",
         "ACPI\\PNP0501\\1"},
        // No friendly name; a serial number Windows made up is none.
        {"COM12", "", "Prolific", "USB\\VID_067B&PID_2303&REV_0300",
         "USB\\VID_067B&PID_2303\\5&2A3B1C&0&1"},
        // Nothing to say of it at all, and no port name: a printer port.
        {"COM40", "", "", "", ""},
        {"", "Printer Port (LPT1)", "(Standard port types)", "ACPI\\PNP0400", "ACPI\\PNP0400\\0"},
    });
    kernel32::set_dos_devices({{"COM3", "\\Device\\VCP0"}, {"COM45", "\\Device\\VCP1"}});
    int listed = -1;
    EXPECT_EQ(stdout_of([&] { listed = ComportPrintPorts(); }),
              "COM1     port 1   Communications Port (COM1), (Standard port types)\n"
              "COM3     port 3   USB Serial Port (COM3), FTDI, USB 0403:6001, serial A600XYZA\n"
              "COM4     port 4   USB Serial Port (COM4), FTDI, USB 0403:6015, serial DN01ABCD\n"
              "COM7     port 7   USB Serial Device (COM7), Microsoft, USB 2341:0043, serial "
              "75735323\n"
              "COM12    port 12  Prolific, USB 067B:2303\n"
              "COM40             \n"
              "COM45             \\Device\\VCP1\n");
    EXPECT_EQ(listed, 7);
    EXPECT_EQ(kernel32::open_setup_handles(), 0);
}

// Each field at its edges: one letter, the longest that fits and one more,
// ids that are not quite ids, a PortName that is no text, and the COM
// names at the table's end.
struct DeviceShown {
    const char *name;
    kernel32::SetupDevice device;
    std::vector<std::pair<std::string, std::string>> dos_devices;
    std::string listed;
};

const std::string kLongest(254, 'F');

const DeviceShown kDevicesShown[] = {
    {"one_letter_fields", {"COM3", "X", "M", "", ""}, {}, "COM3     port 3   X, M\n"},
    {"longest_friendly_name",
     {"COM3", kLongest, "", "", ""},
     {},
     "COM3     port 3   " + kLongest + "\n"},
    // Longer than the first room: read again with a room of its size.
    {"friendly_name_longer_than_the_room",
     {"COM3", kLongest + "F", "M", "", ""},
     {},
     "COM3     port 3   " + kLongest + "F, M\n"},
    {"friendly_name_of_5000_bytes",
     {"COM3", std::string(5000, 'L'), "M", "USB\\VID_0403&PID_6001", "USB\\VID_0403&PID_6001\\S1"},
     {},
     "COM3     port 3   " + std::string(5000, 'L') + ", M, USB 0403:6001, serial S1\n"},
    // Texts of another type are none; texts a driver stored without their
    // NUL end where the system says, not at stale bytes.
    {"texts_of_the_wrong_type",
     {"COM3", "X", "Hello World", "", "", REG_SZ, REG_BINARY},
     {},
     "COM3     port 3   \n"},
    {"texts_stored_without_their_nul",
     {"COM3", "USB Serial Port", "FTDI", "", "", REG_SZ, REG_SZ, false},
     {},
     "COM3     port 3   USB Serial Port, FTDI\n"},
    {"port_name_expandable",
     {"COM5", "Port", "", "", "", REG_EXPAND_SZ},
     {},
     "COM5     port 5   Port\n"},
    {"port_name_with_a_variable",
     {"%CARDPORT%", "Port", "", "", "", REG_EXPAND_SZ},
     {},
     "COM7     port 7   Port\n"},
    {"port_name_longer_than_any_com_name",
     {"COM3" + std::string(40, ' '), "Port", "", "", ""},
     {},
     ""},
    // An instance id without a '\\' carries no serial number.
    {"instance_id_without_a_backslash",
     {"COM3", "", "", "USB\\VID_0403&PID_6001", "NOBACKSLASH"},
     {},
     "COM3     port 3   USB 0403:6001\n"},
    {"port_name_not_text", {"COM9", "Port", "", "", "", 4}, {}, ""},
    {"no_port_name_alone", {"", "Printer Port (LPT1)", "", "", "ACPI\\PNP0400\\0"}, {}, ""},
    {"vid_without_pid",
     {"COM3", "", "", "USB\\VID_0403", "USB\\VID_0403\\SER1"},
     {},
     "COM3     port 3   \n"},
    {"short_vid",
     {"COM3", "", "", "USB\\VID_043&PID_6001", "USB\\VID_043&PID_6001\\S"},
     {},
     "COM3     port 3   \n"},
    {"short_pid",
     {"COM3", "", "", "USB\\VID_0403&PID_601", "USB\\VID_0403&PID_601\\S"},
     {},
     "COM3     port 3   \n"},
    // No ids: no serial number, whatever the instance id says.
    {"serial_without_ids",
     {"COM3", "", "Prolific", "USB\\Class_02", "USB\\Class_02\\SER1"},
     {},
     "COM3     port 3   Prolific\n"},
    {"usb_serial_empty",
     {"COM3", "", "", "USB\\VID_0403&PID_6001", "USB\\VID_0403&PID_6001\\"},
     {},
     "COM3     port 3   USB 0403:6001\n"},
    {"ftdi_serial_to_the_end",
     {"COM3", "", "", "FTDIBUS\\VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001+AB12"},
     {},
     "COM3     port 3   USB 0403:6001, serial AB12\n"},
    {"ftdi_without_serial",
     {"COM3", "", "", "FTDIBUS\\VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001\\0000"},
     {},
     "COM3     port 3   USB 0403:6001\n"},
    {"ftdi_plus_after_the_part",
     {"COM3", "", "", "FTDIBUS\\VID_0403&PID_6001", "FTDIBUS\\VID_0403\\A+B+C"},
     {},
     "COM3     port 3   USB 0403:6001\n"},
    {"other_bus_no_serial",
     {"COM3", "", "", "USB\\VID_0403&PID_6001", "BTHENUM\\X\\SER1"},
     {},
     "COM3     port 3   USB 0403:6001\n"},
    {"table_ends_at_32",
     {"COM32", "Last", "", "", ""},
     {{"COM1", "\\Device\\Serial0"}, {"COM33", "\\Device\\VCP9"}},
     "COM1     port 1   \\Device\\Serial0\nCOM32    port 32  Last\nCOM33             "
     "\\Device\\VCP9\n"},
};

class PortShown : public Win32Backend, public ::testing::WithParamInterface<DeviceShown> {};

TEST_P(PortShown, SaysWhatTheSystemSaysAndNoMore)
{
    kernel32::set_environment("CARDPORT", "COM7");
    kernel32::set_setup_devices({GetParam().device});
    kernel32::set_dos_devices(GetParam().dos_devices);
    EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }), GetParam().listed);
    EXPECT_EQ(kernel32::open_setup_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Win32, PortShown, ::testing::ValuesIn(kDevicesShown),
                         [](const auto &info) { return std::string(info.param.name); });

// A PortName whose expansion fails, when asked its length or when made, is
// no name: what the failed call left is not taken for one.
TEST_F(Win32Backend, APortNameWhoseExpansionFailsIsNotListed)
{
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        kernel32::reset();
        kernel32::set_environment("CARDPORT", "COM7");
        kernel32::set_setup_devices({{"%CARDPORT%", "Port", "", "", "", REG_EXPAND_SZ}});
        kernel32::fail_nth("ExpandEnvironmentStringsA", failing);
        EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }), "");
        EXPECT_EQ(kernel32::count("ExpandEnvironmentStringsA"), failing);
        EXPECT_EQ(kernel32::open_setup_handles(), 0);
    }
}

// The Ports class asked for is {4D36E978-E325-11CE-BFC1-08002BE10318}, every
// byte of it; a COM number two devices claim is the first's; a target the
// system does not give is none, not what the room held.
TEST_F(Win32Backend, TheListAsksForThePortsClassAndSaysEachNumberOnce)
{
    kernel32::set_setup_devices({{"COM3", "First", "", "", ""}, {"COM3", "Second", "", "", ""}});
    kernel32::set_dos_devices({{"COM3", "\\Device\\VCP0"}, {"COM9", "\\Device\\VCP9"}});
    kernel32::fail_nth("QueryDosDeviceA", 2, ERROR_ACCESS_DENIED); // COM9's target
    EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }), "COM3     port 3   First\n"
                                                      "COM9     port 9   \n");
    EXPECT_EQ(kernel32::class_asked_for(), "{4D36E978-E325-11CE-BFC1-08002BE10318}");
    EXPECT_EQ(kernel32::open_setup_handles(), 0);
}

// SetupAPI's names are in the ANSI code page (1252 here); a console shows
// its own output code page (437 or 850 in Western Europe), so "Gerät"
// reaches it as the console's ä.  Into a pipe the bytes go as the system
// gave them.
TEST_F(Win32Backend, SetupApisNamesReachAConsoleInItsCodePage)
{
    struct Row {
        bool console;
        UINT code_page;
        std::string shown;
    };
    const Row rows[] = {
        {true, 437, "Serielles USB-Ger\x84t (COM3)"},
        {true, 850, "Serielles USB-Ger\x84t (COM3)"},
        {false, 437, "Serielles USB-Ger\xE4t (COM3)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.code_page) + (row.console ? " console" : " pipe"));
        kernel32::reset();
        kernel32::set_consoles(row.console, false, row.code_page);
        kernel32::set_setup_devices({{"COM3", "Serielles USB-Ger\xE4t (COM3)", "", "", ""}});
        EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }), "COM3     port 3   " + row.shown + "\n");
    }
}

TEST_F(Win32Backend, ADeviceWhoseKeyCannotBeOpenedIsNotListed)
{
    kernel32::set_setup_devices({{"COM3", "Port", "", "", ""}});
    kernel32::fail("SetupDiOpenDevRegKey");
    EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }), "");
    EXPECT_EQ(kernel32::open_setup_handles(), 0);
}

// A driver names its device as it likes: its control bytes reach a console
// as '?'.  No device set at all leaves the MS-DOS names.
TEST_F(Win32Backend, APortsFriendlyNamePassesTheTerminalMapping)
{
    kernel32::set_setup_devices({{"COM5", "Port\x1b]0;PWN\x07\x1b[2J (COM5)", "", "", ""}});
    text_to_terminal = 1;
    EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }),
              "COM5     port 5   Port?]0;PWN??[2J (COM5)\n");
    text_to_terminal = 0;
    kernel32::reset();
    kernel32::set_setup_devices({{"COM5", "USB Serial Port (COM5)", "", "", ""}});
    kernel32::set_dos_devices({{"COM5", "\\Device\\VCP0"}});
    kernel32::fail("SetupDiGetClassDevsA");
    EXPECT_EQ(stdout_of([] { ComportPrintPorts(); }), "COM5     port 5   \\Device\\VCP0\n");
}

TEST_F(Win32Backend, NoPortsListedWhenTheSystemGivesNoNames)
{
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        kernel32::reset();
        kernel32::set_dos_devices({{"LPT1", "\\Device\\Parallel0"}});
        if (failing)
            kernel32::fail("QueryDosDeviceA");
        int listed = -1;
        EXPECT_EQ(stdout_of([&] { listed = ComportPrintPorts(); }), "");
        EXPECT_EQ(listed, 0);
    }
}

// The clock in ms from the performance counter, at the rates machines run
// it (one a ms, XP's ACPI timer, 10 MHz, a 3 GHz TSC) and after a long
// uptime: exact to the ms, and no product too large for 64 bits.
[[noreturn]] void clock_read_at(long long per_second, long long count, long long ms)
{
    kernel32::reset();
    kernel32::set_performance_counter(per_second, count);
    const long long read = ComportClockMs();
    std::fprintf(stderr, "%lld ms at %lld a second, expected %lld\n", read, per_second, ms);
    _exit(read == ms ? 0 : 1);
}

TEST(Win32Clock, CountsMillisecondsAtAnyCounterRate)
{
    // A process begun anew for each: the rate is read once a process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const long long day = 86400;
    const struct {
        long long per_second;
        long long count;
        long long ms;
    } rates[] = {
        {1000, 123456789, 123456789},
        {3579545, 3579545 * day * 30 + 3579544, day * 30 * 1000 + 999},
        {10000000, 12345678901, 1234567},
        {3000000000, 3000000000 * day * 365 + 2999999999, day * 365 * 1000 + 999},
    };
    for (const auto &rate : rates) {
        SCOPED_TRACE(rate.per_second);
        EXPECT_EXIT(clock_read_at(rate.per_second, rate.count, rate.ms),
                    ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
