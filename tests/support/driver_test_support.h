// SPDX-License-Identifier: MIT
// The drivers run whole against the scripted port: their console output and
// status, and a fixture with a scratch folder for the local files.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "protocol_test_support.h"
#include "record_folder.h"
#include "temp_dir.h"
#include "port_record.h"
#include "rs232.h"
#include "tool.h"

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome run(int (*driver)(int, char **), std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    Console console =
        console_of([&] { status = driver(static_cast<int>(args.size()), argv.data()); });
    return Outcome{status, console.out, console.err};
}

// The state and kind words of a record, as "owed no-answer".
inline std::string record_words(const std::string &record)
{
    std::istringstream fields(read_file(record));
    std::string magic, version, state, left;
    fields >> magic >> version >> state >> left;
    return state + " " + left;
}

inline std::string put_request(const std::string &block)
{
    return "AP " + std::to_string(block.size()) + "\r" + block;
}

inline const std::string kGet = "AG 512\r";
inline const std::string kGarbledAnswer =
    "Error: garbled answer from sd-server on ttyUSB2; check the baud rate\n";

// A program as the driver tables run it: its driver and its operands after
// port and baud, with kLocal and kCard standing for the local file and the
// card path.
inline const std::string kLocal = "<local>";
inline const std::string kCard = "<card>";

struct Program {
    const char *name;
    int (*run)(int, char **);
    std::vector<std::string> operands;
};

// What a failed copy says of its files after its failure, kLocal standing
// for the local file's path (told puts it in).
inline const std::string kLocalLeft = "the local file " + kLocal + " is left as it was\n";
// The card file the open emptied holds the blocks the card server took,
// and perhaps (doubt bytes more) the one whose answer failed.
inline std::string card_holds(int bytes, int doubt = 0, const std::string &card = "/card")
{
    std::string said = "the card file " + card + " is left incomplete: it holds " +
                       std::to_string(bytes) + " bytes";
    if (doubt > 0)
        said += ", or " + std::to_string(bytes + doubt) + " with the block whose answer failed";
    return said + "\n";
}

inline const Program kPushcard{"pushcard", pushcard_run, {kLocal, kCard}};
inline const Program kPullcard{"pullcard", pullcard_run, {kCard, kLocal}};
inline const Program kScancard{"scancard", scancard_run, {kCard}};

class DriverTest : public ScriptedPortTest {
protected:
    // The drivers wait for a quiet line before their first request; the
    // script answers requests, as a card server does.
    void SetUp() override
    {
        ScriptedPortTest::SetUp();
        scripted::answers_follow_requests();
    }

    // A fresh script for the next case of a table, with no record of the
    // case before it.
    void restart_script()
    {
        scripted::reset();
        scripted::answers_follow_requests();
        std::filesystem::remove_all(records.folder());
    }

    // What a clean run on port 3 leaves: a record that says nothing is owed.
    void after_a_clean_run() { leave_record(END_EXACT); }
    // What a run that ended with left leaves behind, its last request having
    // left the line left_at on the module's clock.
    void leave_record(RunEnd left, long long left_at = 0)
    {
        port_record_open("ttyUSB2", "");
        if (left != END_EXACT)
            port_record_request_sent(left_at);
        port_record_note(left);
        port_record_close();
    }

    // Runs program at 9600 baud on port 3 with card_path and, for the copy
    // programs, the local file dir/local, which holds local_before until then.
    Outcome start(const Program &program, const std::string &card_path = "/card")
    {
        const std::string local = dir / "local";
        write_file(local, local_before);
        std::vector<std::string> args = {program.name, "3", "9600"};
        for (const std::string &operand : program.operands)
            args.push_back(operand == kLocal ? local : operand == kCard ? card_path : operand);
        return run(program.run, args);
    }
    std::string local() { return read_file(dir / "local"); }
    // text with the local file's path in place of kLocal.
    std::string told(std::string text) const
    {
        for (std::size_t at = text.find(kLocal); at != std::string::npos; at = text.find(kLocal))
            text.replace(at, kLocal.size(), dir / "local");
        return text;
    }

    std::string local_before = "abc";
    TempDir dir;
    RecordFolder records;
};
