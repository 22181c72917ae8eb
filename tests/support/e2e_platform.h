// SPDX-License-Identifier: MIT
// Where the programs under test come from: the Linux test build (default),
// or the Windows build run under Wine, chosen by the environment:
//   CARDLINE_E2E_WINE_PORTS  the Wine prefix's dosdevices folder
//   CARDLINE_E2E_TOOLS       folder of pushcard.exe, pullcard.exe, scancard.exe
#pragma once

#include <string>
#include <vector>

struct Platform {
    bool windows = false;
    std::string tools;      // folder holding the three programs
    std::string ports;      // folder of the port links
    std::string eol = "\n"; // console line end of the programs

    static const Platform &get();

    // The command line that runs program with its operands.
    std::vector<std::string> command(const std::string &program,
                                     const std::vector<std::string> &operands) const;
    // The link the program opens for the 1-based port number.
    std::string port_link(int number) const;
    // The name the usage shows for the 1-based port number.
    std::string port_name(int number) const;
    // Where the Windows programs keep their ports' records: the user's
    // temporary folder of the Wine prefix.
    std::string windows_record_folder() const;
    // Console text as the program prints it.
    std::string console(const std::string &text) const;
};
