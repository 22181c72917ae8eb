// SPDX-License-Identifier: MIT
// The fixture of the whole-program tests: a card folder served by cardemu on
// port 1, a working folder for the programs, and their runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "capture.h"
#include "e2e_platform.h"
#include "emulator_process.h"
#include "owed_wait.h"
#include "record_folder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

inline constexpr int kToolLimitMs = 120000;

// A program as the end-to-end tables run it, on port 1 at 115200 baud: its
// name and its operands after port and baud.
struct ProgramRun {
    const char *name;
    std::vector<std::string> operands;
};

// The first count lines of text, each with its line end.
inline std::string first_lines(const std::string &text, int count)
{
    std::size_t end = 0;
    for (int i = 0; i < count; i++) {
        std::size_t line_end = text.find('\n', end);
        if (line_end == std::string::npos)
            return text;
        end = line_end + 1;
    }
    return text.substr(0, end);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "card/docs");
        fs::create_directories(dir / "work");
        fs::create_directories(p.ports);
        for (int n : own_ports())
            fs::remove(p.port_link(n));
        // The Windows programs keep their records under the prefix's user's
        // local application data, which Wine sets whatever the
        // environment says.
        if (p.windows)
            fs::remove_all(p.windows_record_folder());
    }

    // For a case of a table that stands on its own: no record of the case
    // before it on port 1.
    void forget_last_run()
    {
        if (p.windows)
            fs::remove(port_record());
        else
            fs::remove_all(records.folder());
    }

    // The record the last run on port 1 left: on Linux the record of the
    // device its link reaches.
    std::string port_record() const
    {
        if (p.windows)
            return p.windows_record_folder() + "/port-COM1";
        struct stat st;
        if (::stat(p.port_link(1).c_str(), &st) != 0)
            return records.folder() + "/port-of-no-device";
        return records.folder() + "/port-char-" + std::to_string(major(st.st_rdev)) + "-" +
               std::to_string(minor(st.st_rdev));
    }

    // The ports whose links a suite's tests make; a link left by a test that
    // crashed is removed before each test.  Suites that run at the same time
    // share the device folder, so each names only its own ports.
    virtual std::vector<int> own_ports() const { return {1, 3, 10, 20}; }

    std::unique_ptr<Emulator> serve(std::vector<std::string> options = {}, int port = 1)
    {
        options.insert(options.begin(), {"--log", dir / "log"});
        auto emulator = std::make_unique<Emulator>(dir / "card", p.port_link(port), options);
        EXPECT_FALSE(emulator->slave().empty()) << emulator->err();
        return emulator;
    }

    ProcessResult tool(const std::string &program, const std::vector<std::string> &operands)
    {
        ProcessResult r = run_process(p.command(program, operands), kToolLimitMs, dir / "work");
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }

    ProcessResult tool(const ProgramRun &program)
    {
        std::vector<std::string> operands = {"1", "115200"};
        operands.insert(operands.end(), program.operands.begin(), program.operands.end());
        return tool(program.name, operands);
    }

    // Waits (bounded: 20 s) until the emulator has logged n requests; 1 when
    // it has.
    bool requests_logged(std::size_t n)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (requests().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return requests().size() >= n;
    }

    // The requests the emulator received, as its transcript escapes them.
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        std::string log = read_file(dir / "log");
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos)
                end = log.size();
            if (log.compare(start, 2, "> ") == 0)
                lines.push_back(log.substr(start + 2, end - start - 2));
            start = end + 1;
        }
        return lines;
    }

    std::string out(const std::string &text) const { return p.console(text); }

    // The messages that name the port (port 1 of the platform).
    std::string no_answer() const
    {
        return out("Error: no answer from sd-server on " + p.port_name(1) +
                   "\ncheck that the device is on and runs sd-server, the cable, the port "
                   "(--ports lists those present) and the baud rate\n");
    }
    std::string garbled_answer() const
    {
        return out("Error: garbled answer from sd-server on " + p.port_name(1) +
                   "; check the baud rate\n");
    }
    // A port number without a device behind it, as the open reports it (Wine
    // has texts of its own for the system's errors), before out().
    std::string absent_port(int number) const
    {
        std::string reason = p.windows ? "\\\\.\\" + p.port_name(number) +
                                             ": File not found;\nno such port: Device Manager "
                                             "lists the ports under Ports (COM & LPT)"
                                       : p.port_link(number) + ": No such file or directory";
        return "unable to open comport\n" + reason + "\nError: opening comport\n";
    }
    // The system's reason for a local file failure, on its own line, as
    // each platform words it (Wine has its own texts for Windows' errors).
    std::string local_reason(const std::string &path, const std::string &on_linux,
                             const std::string &on_windows) const
    {
        return out(path + ": " + (p.windows ? on_windows : on_linux) + "\n");
    }
    std::string lost_line() const
    {
        return out("Error: lost the line to sd-server on " + p.port_name(1) + "\n");
    }

    const Platform &p = Platform::get();
    TempDir dir;
    RecordFolder records;
};
