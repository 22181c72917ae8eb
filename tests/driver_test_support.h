// The drivers run whole against the scripted port: their console output and
// status, and a fixture with a scratch folder for the local files.
#pragma once

#include <string>
#include <vector>

#include "protocol_test_support.h"
#include "temp_dir.h"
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
    Console console = console_of([&] { status = driver(static_cast<int>(args.size()), argv.data()); });
    return Outcome{status, console.out, console.err};
}

inline std::string put_request(const std::string &block)
{
    return "AP " + std::to_string(block.size()) + "\r" + block;
}

inline const std::string kGet = "AG 512\r";
inline const std::string kGarbledAnswer =
    "Error: garbled answer from sd-server on ttyUSB2; check the baud rate\n";

class DriverTest : public ScriptedPortTest {
protected:
    // The drivers wait for a quiet line before their first request; the
    // script answers requests, as a card server does.
    void SetUp() override
    {
        ScriptedPortTest::SetUp();
        scripted::answers_follow_requests();
    }

    // A fresh script for the next case of a table.
    static void restart_script()
    {
        scripted::reset();
        scripted::answers_follow_requests();
    }

    // Runs driver at 9600 baud on port 3 with card_path, and for the copy
    // programs a local file "local" that holds "abc" beforehand.
    Outcome start(int (*driver)(int, char **), const std::string &card_path = "/card")
    {
        write_file(dir / "local", "abc");
        const std::string local = dir / "local";
        if (driver == scancard_run)
            return run(driver, {"scancard", "3", "9600", card_path});
        if (driver == pushcard_run)
            return run(driver, {"pushcard", "3", "9600", local, card_path});
        return run(driver, {"pullcard", "3", "9600", card_path, local});
    }

    TempDir dir;
};
