// SPDX-License-Identifier: MIT
#include "e2e_platform.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace {

// Indexed by port number minus one: port 1 is ttyUSB0, port 9 ttyACM0, port 25 ttyAMA0 and port 32
// rfcomm3, so on Linux a port number must be from 1 to 32.
const char *const kLinuxNames[32] = {
    "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB4", "ttyUSB5", "ttyUSB6", "ttyUSB7",
    "ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3", "ttyACM4", "ttyACM5", "ttyACM6", "ttyACM7",
    "ttyS0",   "ttyS1",   "ttyS2",   "ttyS3",   "ttyS4",   "ttyS5",   "ttyS6",   "ttyS7",
    "ttyAMA0", "ttyAMA1", "ttyAMA2", "ttyAMA3", "rfcomm0", "rfcomm1", "rfcomm2", "rfcomm3",
};

Platform make()
{
    Platform p;
    const char *wine_ports = std::getenv("CARDLINE_E2E_WINE_PORTS");
    const char *tools = std::getenv("CARDLINE_E2E_TOOLS");
    // Both variables are needed to choose Wine; with only one set, that one is ignored and the
    // Linux folders are used.
    if (wine_ports != nullptr && tools != nullptr) {
        p.windows = true;
        p.ports = wine_ports;
        p.tools = tools;
        p.eol = "\r\n";
    } else {
        p.ports = E2E_DEVICE_DIR;
        p.tools = E2E_TOOLS_DIR;
    }
    return p;
}

} // namespace

const Platform &Platform::get()
{
    // The environment is read once, on the first call, so changing the variables later in the same
    // process has no effect.
    static const Platform platform = make();
    return platform;
}

std::vector<std::string> Platform::command(const std::string &program,
                                           const std::vector<std::string> &operands) const
{
    std::vector<std::string> argv;
    if (windows)
        argv = {"wine", tools + "/" + program + ".exe"};
    else
        argv = {tools + "/" + program};
    argv.insert(argv.end(), operands.begin(), operands.end());
    return argv;
}

std::string Platform::port_link(int number) const
{
    if (windows)
        return ports + "/com" + std::to_string(number);
    return ports + "/" + kLinuxNames[number - 1];
}

std::string Platform::port_name(int number) const
{
    if (windows)
        return "COM" + std::to_string(number);
    return kLinuxNames[number - 1];
}

std::string Platform::windows_record_folder() const
{
    const struct passwd *user = getpwuid(geteuid());
    std::string name = user != nullptr ? user->pw_name : "root";
    // In the Wine case ports is the prefix's dosdevices folder, so one step up is the prefix
    // itself, where drive_c lies.
    return ports + "/../drive_c/users/" + name + "/AppData/Local/cardline";
}

std::string Platform::console(const std::string &text) const
{
    if (!windows)
        return text;
    std::string converted;
    // Expects bare newlines: "a\nb" becomes "a\r\nb", while text already holding "\r\n" would come
    // out as "\r\r\n".
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}
