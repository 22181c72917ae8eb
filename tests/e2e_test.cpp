// SPDX-License-Identifier: MIT
// The real programs against cardemu over a pseudo-terminal: console output,
// exit status, the requests on the wire (from the emulator's transcript) and
// the files on both sides.
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"
#include "owed_wait.h"
#include "stuck_mount.h"

namespace {

using Clock = std::chrono::steady_clock;

// A program that holds path open, as a terminal program on the line would,
// for seconds; it prints "held" once it does.
std::vector<std::string> holding_open(const std::string &path, int seconds)
{
    return {"sh", "-c", "exec 3<\"$1\"; echo held; exec sleep " + std::to_string(seconds), "sh",
            path};
}

// What a run says of such a holder of the port named port, without its
// line end.
std::string holder_named(const std::string &port, const BackgroundProcess &holder)
{
    return "another program has " + port + " open (sleep, pid " + std::to_string(holder.pid()) +
           ") and may have read the answers: close it and try again";
}

// --- the front ----------------------------------------------------------------

std::string usage_text(const std::string &line)
{
    const Platform &p = Platform::get();
    std::string text = line + "\n          port can be:\n";
    for (int i = 1; i <= 32; i++)
        text += std::string("          ") + (i <= 9 ? " " : "") + std::to_string(i) + " = " +
                p.port_name(i) + "\n";
    const std::string name = line.substr(7, line.find(' ', 7) - 7);
    return text + "          " + name + " --ports lists the serial ports present\n";
}

struct Program {
    const char *name;
    const char *usage;
    std::vector<std::string> paths; // operands after port and baud
    const char *does;               // the line of --help after the usage
};

const Program kPrograms[] = {
    {"pushcard",
     "usage: pushcard port baud localpathfilename sdpathfilename ",
     {"local", "/card"},
     "pushcard copies a local file to a path on the card."},
    {"pullcard",
     "usage: pullcard port baud sdpathfilename localpathfilename",
     {"/card", "local"},
     "pullcard copies a file on the card to a local file."},
    {"scancard",
     "usage: scancard port baud sdpathfilename",
     {"/"},
     "scancard lists a folder of the card."},
};

// --help: what the program does, the usage line as it stands, the options,
// the rates, where to read more, and last the port table.
std::string help_text(const Program &program)
{
    const Platform &p = Platform::get();
    const std::string name = program.name;
    const bool copies = name != "scancard";
    const std::string usage = usage_text(program.usage);
    const std::string table = usage.substr(std::string(program.usage).size() + 1);
    const std::string dash =
        name == "pushcard" ? "- as localpathfilename is standard input\n"
        : name == "pullcard"
            ? "- as localpathfilename is standard output (messages then go to standard error)\n"
            : "";
    return program.does + std::string("\n") + program.usage + "\n" +
           (copies ? "--progress before the operands shows the bytes so far on a terminal\n"
                     "--verify before the operands reads the card file again to check the copy\n"
                   : "") +
           dash + "-- before the operands ends the options, so that a name may begin with -\n" +
           "--ports as the only operand lists the serial ports present, opening none\n" +
           "the rates are 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600,\n"
           "115200, 128000, 230400, 256000, 345600, 460800\n" +
           (p.windows ? std::string("port can also be COMn for any n, such as COM45\n"
                                    "card paths are written with / (a \\ is taken for one)\n"
                                    "more in README.txt, beside the program\n")
                      : "port can also be a device path, such as /dev/ttyUSB8 or "
                        "/dev/serial/by-id/...\nmore in its manual page: man " +
                            std::string(program.name) + "\n") +
           table;
}

TEST_F(EndToEnd, UsageWithTooFewOperands)
{
    for (const Program &program : kPrograms) {
        std::vector<std::string> operands = {"1", "9600"};
        operands.insert(operands.end(), program.paths.begin(), program.paths.end() - 1);
        for (std::size_t keep : {std::size_t{0}, operands.size()}) {
            std::vector<std::string> given(operands.begin(), operands.begin() + keep);
            ProcessResult r = tool(program.name, given);
            EXPECT_EQ(r.status, 1) << program.name;
            EXPECT_EQ(r.out, out(usage_text(program.usage))) << program.name;
            EXPECT_EQ(r.err, "");
        }
    }
}

// An option none of the program's, where the port would be, is named in
// one line before the usage; "--" ends the options, so that the operands
// may begin with '-' after it.
TEST_F(EndToEnd, AnUnknownOptionIsNamedBeforeTheUsage)
{
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.name);
        std::vector<std::vector<std::string>> lines = {
            {"--bogus", "1", "9600"},   {"-x", "9600"},   {"-x3", "9600"}, {"-help", "1", "9600"},
            {"--verbose", "1", "9600"}, {"--", "--", "1"}};
        if (std::string(program.name) != "scancard")
            lines.push_back({"--progress", "--verify", "--bogus", "1", "9600"});
        else
            lines.push_back({"--progress", "1", "9600"}); // none of scancard's
        for (std::vector<std::string> given : lines) {
            const std::size_t named = given[0] == "--"                                     ? 1
                                      : given[0] == "--progress" && given[1] == "--verify" ? 2
                                                                                           : 0;
            const std::string option = given[named];
            given.insert(given.end(), program.paths.begin(), program.paths.end());
            ProcessResult r = tool(program.name, given);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, out("Error: " + option + " is no option of " + program.name + "\n" +
                                 usage_text(program.usage)));
            EXPECT_EQ(r.err, "");
        }
    }
}

// "-" is standard input for a push and standard output for a pull, byte
// for byte; after "--" a file may be named "-x".
TEST_F(EndToEnd, StandardInputAndOutputAsTheLocalFile)
{
    const std::string data = random_bytes(1500, 47) + std::string("\r\n\x1A\0", 4);
    write_file(dir / "work/data.bin", data);
    auto emulator = serve();
    std::vector<std::string> piped = {"sh", "-c", "\"$@\" <data.bin", "sh"};
    for (const std::string &arg : p.command("pushcard", {"1", "115200", "-", "/in.bin"}))
        piped.push_back(arg);
    ProcessResult r = run_process(piped, kToolLimitMs, dir / "work");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "card/in.bin"), data));
    EXPECT_FALSE(fs::exists(dir / "work/-"));

    r = tool("pullcard", {"1", "115200", "/in.bin", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(r.out, data));
    EXPECT_EQ(r.err, "");

    r = tool("pullcard", {"--", "1", "115200", "/in.bin", "-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/-x"), data));
    r = tool("pushcard", {"--", "1", "115200", "-x", "/x.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "card/x.bin"), data));
}

TEST_F(EndToEnd, HelpAndVersionAsTheOnlyOperand)
{
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.name);
        // "/?" is Windows' own way of asking.
        std::vector<std::string> helps = {"--help", "-h"};
        if (p.windows)
            helps.push_back("/?");
        for (const std::string &asked : helps) {
            ProcessResult help = tool(program.name, {asked});
            EXPECT_EQ(help.status, 0) << asked;
            EXPECT_EQ(help.out, out(help_text(program))) << asked;
        }
        ProcessResult version = tool(program.name, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out,
                  out(std::string(program.name) + " (cardline) " CARDLINE_VERSION "\n"));
        // The machine's own ports, whatever they are, opening none; the
        // listing itself is checked on a scratch sysfs and a KERNEL32 double.
        ProcessResult ports = tool(program.name, {"--ports"});
        EXPECT_EQ(ports.status, 0);
        const std::string first = p.windows ? "COM" : p.ports + "/";
        if (ports.out != out("No serial ports found\n")) {
            std::istringstream lines(ports.out);
            for (std::string line; std::getline(lines, line);)
                EXPECT_EQ(line.rfind(first, 0), 0u) << line;
        }
        // Anything else stays a usage error.
        std::vector<std::vector<std::string>> others = {
            {"--help", "1"}, {"-h", "1"}, {"--version", "--help"}, {"--ports", "1"}};
        if (!p.windows)
            others.push_back({"/?"});
        for (const std::vector<std::string> &operands : others) {
            ProcessResult r = tool(program.name, operands);
            EXPECT_EQ(r.status, 1) << operands[0];
            EXPECT_EQ(r.out, out(usage_text(program.usage))) << operands[0];
        }
    }
}

struct FrontCase {
    const char *port;
    const char *baud;
    std::string printed;
};

TEST_F(EndToEnd, PortAndBaudChecks)
{
    // With the forms that work, and where to find the ports present.
    const std::string port_error =
        "Error: port must be between 1 and 32\n" +
        std::string(p.windows ? "port can also be COMn for any n, such as COM45\n"
                              : "port can also be a device path, such as /dev/ttyUSB8 or "
                                "/dev/serial/by-id/...\n") +
        "PROGRAM --ports lists the serial ports present\n";
    const std::string baud_error = "Error: baudrate must be between 1 and 921600\n";
    const std::string refused_rate =
        "invalid baudrate\nthe rates are 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, "
        "57600,\n115200, 128000, 230400, 256000, 345600, 460800\nError: opening comport\n";
    std::vector<FrontCase> cases = {
        {"0", "9600", port_error},
        {"33", "9600", port_error},
        {"word", "9600", port_error},
        {"-3", "9600", port_error},
        {"99999999999", "9600", port_error},
        {"4294967299", "9600", port_error},
        {"-4294967295", "9600", port_error}, // not wrapped
        {"3x", "9600", absent_port(3)},      // read as port 3, which has no device
        {"20", "9600", absent_port(20)},
        {"32", "9600", absent_port(32)}, // the table's last
        {"20", "49", baud_error},
        {"20", "50", refused_rate},
        {"20", "921600", refused_rate},
        {"20", "921601", baud_error},
        {"20", "fast", baud_error},
        {"20", "9601", refused_rate},
        {"0", "49", port_error}, // only the port is reported
    };
    // Device names: an absent one, malformed ones, and the other platform's.
    const std::string absent_named =
        "unable to open comport\n" +
        (p.windows ? std::string("\\\\.\\COM77: File not found;\nno such port: Device Manager "
                                 "lists the ports under Ports (COM & LPT)")
                   : std::string("/no/such/tty: No such file or directory")) +
        "\nError: opening comport\n";
    cases.insert(cases.end(), {
                                  {p.windows ? "COM77" : "/no/such/tty", "9600", absent_named},
                                  {"COM0", "9600", port_error},
                                  {"COM045", "9600", port_error},
                                  {"COM", "9600", port_error},
                                  {"COM3x", "9600", port_error},
                                  {"COM12345", "9600", port_error},
                                  {p.windows ? "/dev/ttyUSB0" : "COM45", "9600", port_error},
                              });
    // Names as the usage shows them: a port of the table, of either
    // platform's table; beyond it, as a number or a name, the message.
    cases.insert(cases.end(), {
                                  {"ttyUSB0", "9600", p.windows ? port_error : absent_port(1)},
                                  {"ttyS3", "9600", p.windows ? port_error : absent_port(20)},
                                  {"ttyUSB99", "9600", port_error},
                                  {"\\\\.\\COM3", "9600", p.windows ? absent_port(3) : port_error},
                                  {"45", "9600", port_error},
                                  {"COM10000", "9600", port_error},
                              });
    for (const FrontCase &c : cases) {
        for (const Program &program : kPrograms) {
            std::vector<std::string> operands = {c.port, c.baud};
            operands.insert(operands.end(), program.paths.begin(), program.paths.end());
            ProcessResult r = tool(program.name, operands);
            EXPECT_EQ(r.status, 1) << program.name << " " << c.port << " " << c.baud;
            std::string printed = c.printed;
            if (printed.find("PROGRAM") != std::string::npos)
                printed.replace(printed.find("PROGRAM"), 7, program.name);
            EXPECT_EQ(r.out, out(printed)) << program.name << " " << c.port << " " << c.baud;
        }
    }
}

TEST_F(EndToEnd, PortNumberOpensItsOwnDevice)
{
    auto emulator = serve({}, 10);
    write_file(dir / "card/docs/a.txt", "abc");
    ProcessResult r = tool("pullcard", {"10", "115200", "/docs/a.txt", "a.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/a.txt"), "abc"));
}

// A port given by its device: on Linux any path (the emulator's own
// pseudo-terminal, written PTY below; the table's device of port 1), on
// Windows COMn beyond the table.  The messages name it as the user gave
// it, a device of the table by its short name.
struct NamedPort {
    std::string operand;
    std::string shown; // in the messages that name the port
};

TEST_F(EndToEnd, APortByItsDeviceName)
{
    write_file(dir / "card/docs/a.txt", "abc");
    const std::string beyond_table = p.ports + "/com45";
    std::vector<NamedPort> names;
    if (p.windows) {
        names.push_back({"COM45", "COM45"});
        names.push_back({"com45", "COM45"});
    } else {
        names.push_back({"PTY", "PTY"});
        names.push_back({p.port_link(1), p.port_name(1)});
    }
    for (const NamedPort &name : names) {
        // The second run's first request is answered garbled.
        auto emulator = serve({"--garble", "4"});
        fs::remove(beyond_table);
        if (p.windows)
            fs::create_symlink(emulator->slave(), beyond_table);
        auto as_served = [&](std::string text) { return text == "PTY" ? emulator->slave() : text; };
        const std::string operand = as_served(name.operand);
        SCOPED_TRACE(operand);
        ProcessResult pull = tool("pullcard", {operand, "115200", "/docs/a.txt", "a.txt"});
        EXPECT_EQ(pull.status, 0) << pull.out;
        EXPECT_EQ(pull.out, "");
        EXPECT_TRUE(same_bytes(read_file(dir / "work/a.txt"), "abc"));
        ProcessResult garbled = tool("pullcard", {operand, "115200", "/docs/a.txt", "a.txt"});
        EXPECT_EQ(garbled.status, 1);
        EXPECT_EQ(garbled.out, out("Error: garbled answer from sd-server on " +
                                   as_served(name.shown) + "; check the baud rate\n"));
        // The garbled answer left the port's record owing one.
        fs::remove_all(p.windows ? p.windows_record_folder() : records.folder());
    }
    fs::remove(beyond_table);
}

// cardemu's first line ends with a command that uses its line, which works
// as printed: scancard by its path beside cardemu (a build folder is not on
// PATH), at the rate of --pace when one is given.
TEST_F(EndToEnd, TheEmulatorsSuggestedCommandWorks)
{
    if (p.windows)
        GTEST_SKIP() << "the suggestion names the pseudo-terminal, a Linux device";
    const std::string beside =
        std::string(CARDEMU_PATH).substr(0, std::string(CARDEMU_PATH).rfind('/') + 1) + "scancard";
    for (const std::string rate : {"", "9600"}) {
        SCOPED_TRACE(rate);
        auto emulator = rate.empty() ? serve() : serve({"--pace", rate});
        const std::string &line = emulator->announced();
        const std::string lead = emulator->slave() + "  (try: ";
        ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
        ASSERT_EQ(line.back(), ')') << line;
        std::vector<std::string> words;
        std::istringstream command(line.substr(lead.size(), line.size() - lead.size() - 1));
        for (std::string word; command >> word;)
            words.push_back(word);
        ASSERT_EQ(words.size(), 4u) << line;
        EXPECT_EQ(words[0], beside);
        EXPECT_EQ(words[2], rate.empty() ? "115200" : rate);
        ProcessResult r = run_process(words, kToolLimitMs, dir / "work");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "\n"
                         "docs                                  <DIR>\n"
                         "        0 file(s), 1 folder(s), 0 bytes\n");
    }
}

// An operand more than the program takes, as in a cp-style call with a
// folder last: the usage, and nothing opened, sent or written.
TEST_F(EndToEnd, ExtraOperandsAreRefused)
{
    auto emulator = serve();
    write_file(dir / "card/tiny.txt", "tiny");
    write_file(dir / "work/victim.txt", "precious local data");
    const std::pair<const Program *, std::vector<std::string>> calls[] = {
        {&kPrograms[1], {"/tiny.txt", "victim.txt", "./"}},
        {&kPrograms[0], {"victim.txt", "/second.txt", "/dir/"}},
        {&kPrograms[2], {"/", "extra"}},
    };
    for (const auto &[program, paths] : calls) {
        SCOPED_TRACE(program->name);
        std::vector<std::string> operands = {"1", "115200"};
        operands.insert(operands.end(), paths.begin(), paths.end());
        ProcessResult r = tool(program->name, operands);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, out(usage_text(program->usage)));
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(read_file(dir / "work/victim.txt"), "precious local data");
    EXPECT_FALSE(fs::exists(dir / "card/second.txt"));
    // Not even the port's record was opened.
    EXPECT_FALSE(fs::exists(port_record()));
}

// --- transfers ------------------------------------------------------------------

class RoundTrip : public EndToEnd, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RoundTrip, PushThenPullIsByteExact)
{
    std::size_t size = GetParam();
    // Wine reads an overlapped COM port through a wineserver round trip per
    // read, about 3 KB/s; Windows completes a read of a byte that is
    // already there at once.
    if (p.windows && size > (64u << 10))
        GTEST_SKIP() << "Wine reads an overlapped COM port at about 3 KB/s";
    std::string data = random_bytes(size, static_cast<unsigned>(size));
    write_file(dir / "work/original.bin", data);
    auto emulator = serve();
    ProcessResult push = tool("pushcard", {"1", "115200", "original.bin", "/docs/copy.bin"});
    EXPECT_EQ(push.status, 0) << push.out << push.err;
    EXPECT_EQ(push.out, "");
    EXPECT_EQ(push.err, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "card/docs/copy.bin"), data));
    std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), 1 + (size + 511) / 512);
    EXPECT_EQ(sent[0], "AW /docs/copy.bin\\r");
    if (size % 512 != 0) {
        EXPECT_EQ(sent.back().rfind("AP " + std::to_string(size % 512) + "\\r", 0), 0u);
    }

    ProcessResult pull = tool("pullcard", {"1", "115200", "/docs/copy.bin", "back.bin"});
    EXPECT_EQ(pull.status, 0) << pull.out << pull.err;
    EXPECT_EQ(pull.out, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "work/back.bin"), data));
    sent = requests();
    std::size_t gets = size / 512 + 1 + (size % 512 != 0);
    ASSERT_EQ(sent.size(), 1 + (size + 511) / 512 + 1 + gets);
    EXPECT_EQ(sent.back(), "AG 512\\r");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(0, 1, 511, 512, 513, 1129, std::size_t{1} << 20));

TEST_F(EndToEnd, ListingOfAFolder)
{
    write_file(dir / "card/docs/readme.txt", "hello");
    write_file(dir / "card/notes.bin", std::string(1129, 'n'));
    fs::create_directories(dir / "card/docs/old");
    auto emulator = serve();
    ProcessResult r = tool("scancard", {"1", "115200", "/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out("\n"
                         "docs                                  <DIR>\n"
                         "notes.bin                              1129\n"
                         "        1 file(s), 1 folder(s), 1129 bytes\n"));
    r = tool("scancard", {"1", "115200", "/docs"});
    EXPECT_EQ(r.out, out("\n"
                         "old                                   <DIR>\n"
                         "readme.txt                                5\n"
                         "        1 file(s), 1 folder(s), 5 bytes\n"));
    EXPECT_EQ(requests(), (std::vector<std::string>{"AB /\\r", "AM\\r", "AM\\r", "AM\\r",
                                                    "AB /docs\\r", "AM\\r", "AM\\r", "AM\\r"}));
}

TEST_F(EndToEnd, RefusedOpenLeavesTheLocalFileUntouched)
{
    write_file(dir / "work/keep.txt", "precious");
    auto emulator = serve();
    ProcessResult r = tool("pullcard", {"1", "115200", "/nothing.txt", "keep.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: Unable to open nodefile /nothing.txt\n"
                                  "Error from sd-server:  no such file\n"));
    EXPECT_TRUE(same_bytes(read_file(dir / "work/keep.txt"), "precious"));
    r = tool("scancard", {"1", "115200", "/nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "no such folder\n"));
    r = tool("pushcard", {"1", "115200", "keep.txt", "/no/such/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: Unable to open nodefile /no/such/x\n"
                                  "Error from sd-server:  no such folder\n"));
}

TEST_F(EndToEnd, MissingLocalFileNeverReachesTheCard)
{
    auto emulator = serve();
    ProcessResult r = tool("pushcard", {"1", "115200", "absent.bin", "/x.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, out("Error: Unable to open localfile absent.bin\n") +
                         local_reason("absent.bin", "No such file or directory", "File not found"));
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(fs::exists(dir / "card/x.bin"));
}

// --- failures are failures --------------------------------------------------

TEST_F(EndToEnd, RefusedBlockEndsThePushAtOnce)
{
    write_file(dir / "work/f.bin", random_bytes(1500));
    auto emulator = serve({"--fail", "3"});
    ProcessResult r = tool("pushcard", {"1", "115200", "f.bin", "/f.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: writing nodefile injected failure\n"
                                  "the card file /f.bin is left incomplete: it holds 512 bytes\n"));
    EXPECT_EQ(requests().size(), 3u); // no third block after the refused second
    EXPECT_TRUE(same_bytes(read_file(dir / "card/f.bin"), random_bytes(1500).substr(0, 512)));
}

// A pull that fails part way keeps the copy pulled before, byte for byte,
// and leaves no new file beside it; one that fails where there was no file
// leaves none.
TEST_F(EndToEnd, RefusedGetEndsThePullAndLeavesTheLocalFileAsItWas)
{
    std::string data = random_bytes(1500);
    write_file(dir / "card/f.bin", data);
    auto emulator = serve({"--fail", "3"});
    ProcessResult r = tool("pullcard", {"1", "115200", "/f.bin", "f.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: reading nodefile injected failure\n"
                                  "no local file f.bin is made\n"));
    EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{});
    EXPECT_EQ(requests().size(), 3u);
    write_file(dir / "work/f.bin", "the good copy pulled before");
    emulator.reset();
    emulator = serve({"--fail", "3"});
    r = tool("pullcard", {"1", "115200", "/f.bin", "f.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out(kError + "Error: reading nodefile injected failure\n"
                                  "the local file f.bin is left as it was\n"));
    EXPECT_EQ(read_file(dir / "work/f.bin"), "the good copy pulled before");
    EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{"f.bin"});
}

// An exact pull over an earlier copy replaces it, keeping its permission
// bits; a symbolic link keeps pointing where it did; a FIFO and /dev/null
// are written as they stand.
TEST_F(EndToEnd, AnExactPullReplacesTheEarlierCopy)
{
    const std::string data = random_bytes(1500, 3);
    write_file(dir / "card/f.bin", data);
    write_file(dir / "work/f.bin", "the earlier copy");
    auto emulator = serve();
    if (!p.windows)
        fs::permissions(dir / "work/f.bin", fs::perms(0640));
    ProcessResult r = tool("pullcard", {"1", "115200", "/f.bin", "f.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/f.bin"), data));
    EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{"f.bin"});
    if (p.windows)
        return;
    EXPECT_EQ(fs::status(dir / "work/f.bin").permissions(), fs::perms(0640));
    fs::create_directories(dir / "work/real");
    write_file(dir / "work/real/target.bin", "the earlier copy");
    fs::create_symlink("real/target.bin", dir / "work/link.bin");
    r = tool("pullcard", {"1", "115200", "/f.bin", "link.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "work/link.bin"));
    EXPECT_TRUE(same_bytes(read_file(dir / "work/real/target.bin"), data));
    EXPECT_EQ(names_in(dir / "work/real"), std::vector<std::string>{"target.bin"});
    r = tool("pullcard", {"1", "115200", "/f.bin", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(mkfifo((dir / "work/fifo").c_str(), 0600), 0);
    BackgroundProcess reader({"cat", dir / "work/fifo"});
    r = tool("pullcard", {"1", "115200", "/f.bin", "fifo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(reader.wait_exit(5000));
    EXPECT_TRUE(same_bytes(reader.out(), data));
    EXPECT_TRUE(fs::is_fifo(dir / "work/fifo"));
}

TEST_F(EndToEnd, ErrorWithoutTextIsARefusal)
{
    write_file(dir / "work/f.bin", "data");
    auto emulator = serve({"--fail", "1", "--count", "1=0"});
    ProcessResult r = tool("pushcard", {"1", "115200", "f.bin", "/f.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              out(kError + "Error: Unable to open nodefile /f.bin\nError from sd-server:  \n"));
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(EndToEnd, RefusedListingFails)
{
    write_file(dir / "card/a", "");
    auto emulator = serve({"--fail", "3"});
    ProcessResult r = tool("scancard", {"1", "115200", "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out("\na                                         0\n" + kError +
                         "injected failure\n"));
}

TEST_F(EndToEnd, CarriageReturnInCardPathIsRefusedBeforeSending)
{
    write_file(dir / "work/f.bin", "data");
    auto emulator = serve();
    const std::string evil = "/x\rAW /other";
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"pushcard", {"1", "115200", "f.bin", evil}},
        {"pullcard", {"1", "115200", evil, "f.bin"}},
        {"scancard", {"1", "115200", evil}},
    };
    for (const auto &[program, operands] : runs) {
        ProcessResult r = tool(program, operands);
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.out, out("Error: sdpathfilename must not contain a carriage return\n"));
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(same_bytes(read_file(dir / "work/f.bin"), "data"));
}

TEST_F(EndToEnd, AnswerLongerThanTheBufferFails)
{
    write_file(dir / "card/f.bin", "abc");
    auto emulator = serve({"--count", "2=600"});
    ProcessResult r = tool("pullcard", {"1", "115200", "/f.bin", "f.bin"});
    EXPECT_EQ(r.status, 1);
    // No block of the file, as every get-data answer beyond 512 bytes.
    EXPECT_EQ(r.out, garbled_answer() + out("no local file f.bin is made\n"));
}

TEST_F(EndToEnd, NoiseBeforeAnswersChangesNothing)
{
    std::string data = random_bytes(3000);
    write_file(dir / "work/f.bin", data);
    auto emulator = serve({"--noise", "~#\\n\\x01 "});
    EXPECT_EQ(tool("pushcard", {"1", "115200", "f.bin", "/f.bin"}).status, 0);
    EXPECT_EQ(tool("pullcard", {"1", "115200", "/f.bin", "g.bin"}).status, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "work/g.bin"), data));
}

TEST_F(EndToEnd, SilentServerEndsAfterTheAnswerLimit)
{
    write_file(dir / "card/f.bin", random_bytes(2000));
    write_file(dir / "work/f.bin", "the earlier copy");
    auto emulator = serve({"--silent-from", "3"});
    ProcessResult r = tool("pullcard", {"1", "115200", "/f.bin", "f.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_answer() + out("the local file f.bin is left as it was\n"));
    EXPECT_EQ(read_file(dir / "work/f.bin"), "the earlier copy");
    EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{"f.bin"});
}

TEST_F(EndToEnd, VanishedServerEndsTheCopy)
{
    write_file(dir / "card/f.bin", random_bytes(2000));
    write_file(dir / "work/f.bin", "the earlier copy");
    auto emulator = serve({"--hangup", "3"});
    ProcessResult r = tool("pullcard", {"1", "115200", "/f.bin", "f.bin"});
    EXPECT_EQ(r.status, 1);
    // The dead port is reported at once (under Wine too, now that the port's
    // I/O is overlapped).
    EXPECT_EQ(r.out, lost_line() + out("the local file f.bin is left as it was\n"));
    EXPECT_EQ(read_file(dir / "work/f.bin"), "the earlier copy");
    EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{"f.bin"});
}

// A card path written the Windows way: on Windows the backslashes go out as
// the '/' a card path is written with; elsewhere the path goes as typed, and
// the card refuses a name with a backslash, as a FAT card holds none.
TEST_F(EndToEnd, ACardPathWithBackslashes)
{
    fs::create_directories(dir / "card/logs");
    write_file(dir / "work/notes.txt", "notes");
    auto emulator = serve();
    ProcessResult r = tool("pushcard", {"1", "115200", "notes.txt", "\\logs\\n.txt"});
    if (p.windows) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(requests().front(), "AW /logs/n.txt\\r");
        EXPECT_TRUE(same_bytes(read_file(dir / "card/logs/n.txt"), "notes"));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, out(kError + "Error: Unable to open nodefile \\logs\\n.txt\n"
                                      "Error from sd-server:  bad path\n"));
        EXPECT_EQ(requests(), std::vector<std::string>{"AW \\\\logs\\\\n.txt\\r"});
    }
    EXPECT_FALSE(fs::exists(dir / "card/\\logs\\n.txt"));
}

// A local folder as the target of a pull, as cp and copy take it: the file
// goes inside it under the card file's last name.
// Names beyond the ANSI code page.  A local name is used as typed, on
// Windows too, where the ANSI argv would carry a look-alike (Omega2.txt);
// in a message Windows shows what the code page lacks as '?'.  A card path
// goes out in the ANSI code page there, so one it cannot carry is refused
// before anything is sent; Linux sends the bytes as typed.
TEST_F(EndToEnd, NamesBeyondTheCodePage)
{
    const std::string omega = "\xCE\xA9"; // U+03A9 in UTF-8
    write_file(dir / "card/docs/notes.txt", "notes");
    write_file(dir / "work/" + omega + "mega.txt", "omega");
    write_file(dir / "work/plain.txt", "plain");
    auto emulator = serve();

    ProcessResult pull = tool("pullcard", {"1", "115200", "/docs/notes.txt", omega + "mega2.txt"});
    EXPECT_EQ(pull.status, 0) << pull.out << pull.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/" + omega + "mega2.txt"), "notes"));
    EXPECT_FALSE(fs::exists(dir / "work/Omega2.txt"));

    ProcessResult push = tool("pushcard", {"1", "115200", omega + "mega.txt", "/omega.txt"});
    EXPECT_EQ(push.status, 0) << push.out << push.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "card/omega.txt"), "omega"));

    ProcessResult missing = tool("pushcard", {"1", "115200", omega + "none.txt", "/x.txt"});
    EXPECT_EQ(missing.status, 1);
    const std::string shown = p.windows ? "?none.txt" : omega + "none.txt";
    EXPECT_EQ(missing.err, out("Error: Unable to open localfile " + shown + "\n") +
                               local_reason(shown, "No such file or directory", "File not found"));

    const std::size_t before = requests().size();
    ProcessResult card = tool("pushcard", {"1", "115200", "plain.txt", "/" + omega + ".txt"});
    if (p.windows) {
        EXPECT_EQ(card.status, 1);
        EXPECT_EQ(card.out, out("Error: sdpathfilename has U+03A9, which the card's code page "
                                "(1252) cannot carry\n"));
        EXPECT_EQ(requests().size(), before) << "nothing sent";
    } else {
        EXPECT_EQ(card.status, 0) << card.out;
        EXPECT_EQ(requests().at(before), "AW /\\xCE\\xA9.txt\\r");
    }
}

// The updates of a progress line, each after its carriage return, and
// whether the line ended.
std::vector<std::string> updates_of(const std::string &line, bool *ended)
{
    *ended = !line.empty() && line.back() == '\n';
    std::vector<std::string> updates;
    std::istringstream parts(line.substr(0, *ended ? line.size() - 1 : line.size()));
    for (std::string part; std::getline(parts, part, '\r');) {
        if (!part.empty())
            updates.push_back(part.substr(0, part.find_last_not_of(' ') + 1));
    }
    return updates;
}

// --progress with standard error on a terminal: one line kept up to date
// while blocks come slowly, ending with the total; the copy exact.
TEST_F(EndToEnd, ProgressOnATerminalKeepsOneLineUpToDate)
{
    if (p.windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const std::string data = random_bytes(3000, 11);
    write_file(dir / "work/up.bin", data);
    write_file(dir / "card/down.bin", data);
    // Six blocks each way, each answer 300 ms late: over a second of copying.
    std::vector<std::string> slow;
    for (int request = 2; request <= 7; request++)
        slow.insert(slow.end(), {"--delay", std::to_string(request) + "=300"});
    struct Copy {
        const char *program;
        std::vector<std::string> operands;
        std::string total; // the last update
    } copies[] = {
        {"pushcard", {"up.bin", "/up.bin"}, "3000 bytes, "},
        {"pullcard", {"/down.bin", "down.bin"}, "3000 bytes, "},
    };
    for (const Copy &c : copies) {
        SCOPED_TRACE(c.program);
        auto emulator = serve(slow);
        std::vector<std::string> operands = {"--progress", "1", "115200"};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        TerminalRun run = run_on_terminal(p.command(c.program, operands), dir / "work",
                                          STDERR_FILENO, kToolLimitMs);
        EXPECT_EQ(run.status, 0) << run.shown;
        bool ended = false;
        std::vector<std::string> updates = updates_of(run.shown, &ended);
        EXPECT_TRUE(ended) << run.shown;
        ASSERT_GE(updates.size(), 2u) << run.shown;
        EXPECT_EQ(updates.back().rfind(c.total, 0), 0u) << updates.back();
        if (std::string(c.program) == "pushcard") {
            EXPECT_EQ(updates.back().substr(updates.back().size() - 6), ", 100%");
        }
        long long before = -1;
        for (const std::string &update : updates) {
            long long bytes = std::stoll(update);
            EXPECT_GE(bytes, before) << update;
            before = bytes;
        }
        emulator.reset();
    }
    EXPECT_TRUE(same_bytes(read_file(dir / "card/up.bin"), data));
    EXPECT_TRUE(same_bytes(read_file(dir / "work/down.bin"), data));
}

// A failure after the progress line has been drawn: the message begins a
// line of its own on the terminal, whichever stream it goes to.
TEST_F(EndToEnd, AFailureAfterAProgressLineStartsALineOfItsOwn)
{
    if (p.windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const std::string data = random_bytes(3000, 12);
    write_file(dir / "work/up.bin", data);
    write_file(dir / "card/down.bin", data);
    struct Failure {
        const char *name;
        const char *program;
        std::vector<std::string> faults; // the third block's answer 400 ms late, then this
        std::vector<std::string> operands;
    } failures[] = {
        {"push_refused", "pushcard", {"--fail", "4"}, {"up.bin", "/up.bin"}},
        {"push_line_lost", "pushcard", {"--hangup", "4"}, {"up.bin", "/up.bin"}},
        {"pull_garbled", "pullcard", {"--garble", "4"}, {"/down.bin", "down.bin"}},
        {"pull_count_out_of_step", "pullcard", {"--count", "4=600"}, {"/down.bin", "down.bin"}},
        {"pull_local_write_fails", "pullcard", {}, {"/down.bin", "/dev/full"}},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> faults = {"--delay", "3=400"};
        faults.insert(faults.end(), f.faults.begin(), f.faults.end());
        auto emulator = serve(faults);
        std::vector<std::string> operands = {"--progress", "1", "115200"};
        operands.insert(operands.end(), f.operands.begin(), f.operands.end());
        TerminalRun run = run_on_terminal(p.command(f.program, operands), dir / "work",
                                          kBothStreams, kToolLimitMs);
        EXPECT_EQ(run.status, 1) << run.shown;
        const std::size_t line = run.shown.find(" bytes/s");
        const std::size_t error = run.shown.find("Error");
        ASSERT_NE(line, std::string::npos) << run.shown;
        ASSERT_NE(error, std::string::npos) << run.shown;
        EXPECT_LT(line, error) << run.shown;
        EXPECT_EQ(run.shown[error - 1], '\n') << run.shown;
        EXPECT_EQ(run.shown.back(), '\n') << run.shown;
        emulator.reset();
    }
}

// So does the notice that names a holder of the port, a second into an
// answer that is late; the copy goes on to its end.
TEST_F(EndToEnd, AHoldersNoticeAfterAProgressLineStartsALineOfItsOwn)
{
    if (p.windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const std::string data = random_bytes(3000, 13);
    write_file(dir / "card/down.bin", data);
    // The line drawn once the first block came, past its redraw time; the
    // notice while the second is late.
    auto emulator = serve({"--delay", "2=400", "--delay", "3=1500"});
    BackgroundProcess holder(holding_open(p.port_link(1), 60));
    ASSERT_EQ(holder.read_line(5000), "held");
    TerminalRun run = run_on_terminal(
        p.command("pullcard", {"--progress", "1", "115200", "/down.bin", "down.bin"}), dir / "work",
        STDERR_FILENO, kToolLimitMs);
    EXPECT_EQ(run.status, 0) << run.shown;
    const std::size_t line = run.shown.find(" bytes/s");
    const std::size_t notice = run.shown.find(holder_named(p.port_name(1), holder));
    ASSERT_NE(line, std::string::npos) << run.shown;
    ASSERT_NE(notice, std::string::npos) << run.shown;
    EXPECT_LT(line, notice) << run.shown;
    EXPECT_EQ(run.shown[notice - 1], '\n') << run.shown;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/down.bin"), data));
}

TEST_F(EndToEnd, APullIntoAFolderPutsTheFileInside)
{
    fs::create_directories(dir / "card/logs");
    fs::create_directories(dir / "work/into");
    write_file(dir / "card/logs/day1.txt", "day one");
    write_file(dir / "card/a", "one letter");
    auto emulator = serve();
    struct Row {
        const char *card;
        const char *folder;
        const char *inside;
        const char *bytes;
    } rows[] = {
        {"/logs/day1.txt", ".", "work/day1.txt", "day one"},
        {"/logs/day1.txt", "into", "work/into/day1.txt", "day one"},
        {"/logs/day1.txt", "into/", "work/into/day1.txt", "day one"},
        {"/a", "into", "work/into/a", "one letter"},
        // Windows' own separator ends a folder there; elsewhere it is a
        // letter of a name.
        {"/logs/day1.txt", "into\\", "work/into/day1.txt", "day one"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.card) + " into " + row.folder);
        if (!p.windows && std::string(row.folder) == "into\\")
            continue;
        ProcessResult r = tool("pullcard", {"1", "115200", row.card, row.folder});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(read_file(dir / row.inside), row.bytes));
        std::error_code ignored;
        fs::remove(dir / row.inside, ignored);
    }
}

// A card file's name becomes a local name in a pull into a folder: on
// Windows one that is a device's name (NUL swallows the bytes, COM7 sends
// them down a line) is refused before anything is sent; a name typed is
// used as typed.  Elsewhere they are plain names.
TEST_F(EndToEnd, APullIntoAFolderNeverWritesToADevice)
{
    fs::create_directories(dir / "card/logs");
    const std::vector<std::string> names = {"nul.txt", "AUX", "com7", "Con.", "lpt1 .log"};
    for (const std::string &name : names)
        write_file(dir / ("card/logs/" + name), "ATZ\r");
    // A card file's name pulled into a folder, and a device's name typed
    // with an extension or a colon, which was meant as a file: on Windows
    // either would be the device, so it is refused before anything is sent;
    // elsewhere it is the file it says.
    struct Case {
        std::string card, local, name, refusal;
    };
    std::vector<Case> cases;
    for (const std::string &name : names)
        cases.push_back({"/logs/" + name, ".", name,
                         ", the card file's name, names a device here, not a file:\ngive a file "
                         "name as localpathfilename\n"});
    for (const std::string name : {"com3.txt", "aux.csv", "NUL:", "nul:.txt"})
        cases.push_back({"/logs/AUX", name, name,
                         " names a device here, not a file:\ngive another name as "
                         "localpathfilename\n"});
    auto emulator = serve();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local + " " + c.name);
        forget_last_run();
        const std::size_t asked = requests().size();
        ProcessResult r = tool("pullcard", {"1", "115200", c.card, c.local});
        if (!p.windows) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_file(dir / ("work/" + c.name)), "ATZ\r");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, out("Error: " + c.name + c.refusal));
        EXPECT_EQ(requests().size(), asked) << "nothing is sent";
    }
    if (p.windows) {
        EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{});
    }
    // Typed bare, the name is the user's: NUL on purpose takes the copy.
    forget_last_run();
    ProcessResult typed = tool("pullcard", {"1", "115200", "/logs/nul.txt", "nul"});
    EXPECT_EQ(typed.status, 0) << typed.out << typed.err;
    EXPECT_EQ(typed.out, "");
}

// A failed pull leaves the earlier file byte for byte, and nothing beside
// it, whatever the target's length (on Windows a new file beside a name of
// 244 letters passes MAX_PATH) and in the \\?\ form; a good one takes
// its place.
TEST_F(EndToEnd, AFailedPullKeepsALongOrLongFormTargetAsItWas)
{
    write_file(dir / "card/data.bin", random_bytes(1500, 43));
    const std::string work = p.windows ? "Z:" + (dir / "work") : (dir / "work");
    std::string long_name = std::string(244 - work.size() - 1, 'n');
    std::vector<std::pair<std::string, std::string>> targets = {{long_name, long_name}};
    if (p.windows) {
        std::string long_form = "\\\\?\\" + work + "/q.txt";
        for (std::size_t i = 4; i < long_form.size(); i++)
            if (long_form[i] == '/')
                long_form[i] = '\\';
        targets.push_back({long_form, "q.txt"});
    }
    for (const auto &[typed, name] : targets) {
        SCOPED_TRACE(name.substr(0, 20));
        write_file(dir / ("work/" + name), "precious");
        {
            forget_last_run();
            auto emulator = serve({"--fail", "3"});
            ProcessResult r = tool("pullcard", {"1", "115200", "/data.bin", typed});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(dir / ("work/" + name)), "precious");
            EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{name});
        }
        forget_last_run();
        auto emulator = serve();
        ProcessResult r = tool("pullcard", {"1", "115200", "/data.bin", typed});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(
            same_bytes(read_file(dir / ("work/" + name)), read_file(dir / "card/data.bin")));
        EXPECT_EQ(names_in(dir / "work"), std::vector<std::string>{name});
        fs::remove(dir / ("work/" + name));
    }
}

// A local file another program holds open without sharing its deletion
// (here a push reading it, which opens it as fopen does) cannot be
// replaced: the pull says so at once, and sends nothing.
TEST_F(EndToEnd, APullToAFileAnotherProgramHoldsIsRefusedAtOnce)
{
    if (!p.windows)
        GTEST_SKIP() << "a rename replaces a file whoever has it open";
    write_file(dir / "work/held.bin", random_bytes(20000, 48));
    write_file(dir / "card/data.bin", "new");
    auto slow = serve({"--pace", "9600"}, 1);
    // The pull's own device, with a transcript of its own.
    Emulator other(dir / "card", p.port_link(3), {"--log", dir / "log3"});
    ASSERT_FALSE(other.slave().empty()) << other.err();
    BackgroundProcess holder(p.command("pushcard", {"1", "9600", "held.bin", "/held.bin"}),
                             dir / "work");
    ASSERT_TRUE(requests_logged(2)); // reading the file, block by block
    auto began = std::chrono::steady_clock::now();
    ProcessResult r = tool("pullcard", {"3", "115200", "/data.bin", "held.bin"});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, out("Error: another program has localfile held.bin open: close it and try "
                         "again\n"));
    EXPECT_LT(took, std::chrono::seconds(5)); // at once, not after a transfer
    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.wait_exit(10000));
    const std::string log3 = "\n" + read_file(dir / "log3");
    EXPECT_EQ(log3.find("\n> "), std::string::npos) << "nothing sent";
    EXPECT_EQ(read_file(dir / "work/held.bin").size(), 20000u);
}

// A drive with no path is that drive's current folder, as copy takes it,
// not its root; a folder in the \\?\ form takes the name after a '\\'.
TEST_F(EndToEnd, APullIntoADriveOrALongFormFolderLandsInIt)
{
    if (!p.windows)
        GTEST_SKIP() << "drives and the \\\\?\\ form are Windows'";
    write_file(dir / "card/cardline-drive-test.txt", "on the drive");
    fs::create_directories(dir / "work/sub");
    auto emulator = serve();
    // Wine reaches this machine's folders through drive Z:.
    ProcessResult r = tool("pullcard", {"1", "115200", "/cardline-drive-test.txt", "Z:"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "work/cardline-drive-test.txt"), "on the drive");
    EXPECT_FALSE(fs::exists("/cardline-drive-test.txt"));
    std::string long_form = "\\\\?\\Z:" + (dir / "work/sub");
    for (char &c : long_form)
        if (c == '/')
            c = '\\';
    forget_last_run();
    r = tool("pullcard", {"1", "115200", "/cardline-drive-test.txt", long_form});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "work/sub/cardline-drive-test.txt"), "on the drive");
}

// cardemu --pace carries the line at its rate both ways, as a real line
// does, so that a user feels one: a pull takes the line time of its
// answers, and not by much more, and a push the line time of its requests.
// The ratio itself is the benchmark's to measure.
TEST_F(EndToEnd, APacedEmulatorCarriesTheLineAtItsRate)
{
    const std::string data = random_bytes(4096, 21);
    write_file(dir / "card/paced.bin", data);
    write_file(dir / "work/paced.bin", data);
    struct Case {
        const char *program;
        std::vector<std::string> paths;
        fs::path copy;     // what the transfer writes
        std::size_t bytes; // the bytes it waits for on the line
        double most;       // its time at most, over their line time (0: unbounded)
    };
    const Case cases[] = {
        // The open's OK, eight blocks with their headers and the end.
        {"pullcard",
         {"/paced.bin", "pulled.bin"},
         dir / "work/pulled.bin",
         3 + 8 * (6 + 512) + 4,
         1.5},
        // The open request, and eight blocks with their requests.
        {"pushcard",
         {"paced.bin", "/pushed.bin"},
         dir / "card/pushed.bin",
         std::string("AW /pushed.bin\r").size() + 8 * (7 + 512),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        auto emulator = serve({"--pace", "9600"});
        std::vector<std::string> operands = {"1", "115200"};
        operands.insert(operands.end(), c.paths.begin(), c.paths.end());
        auto began = std::chrono::steady_clock::now();
        ProcessResult r = tool(c.program, operands);
        const double took_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(same_bytes(read_file(c.copy), data));
        const double line_s = c.bytes * 10 / 9600.0;
        EXPECT_GE(took_s, line_s);
        if (c.most > 0) {
            EXPECT_LT(took_s, c.most * line_s);
        }
        std::printf("%s of 4 KiB paced at 9600 baud: %.3f s, %.3f times its line time\n", c.program,
                    took_s, took_s / line_s);
    }
}

TEST_F(EndToEnd, WildcardsInOperandsStayAsTyped)
{
    write_file(dir / "work/a.txt", "a");
    write_file(dir / "work/b.txt", "b");
    auto emulator = serve();
    ProcessResult r = tool("pullcard", {"1", "115200", "*.txt", "out.txt"});
    EXPECT_EQ(r.status, 1);
    // A FAT card holds no name with a '*': the card server refuses it.
    EXPECT_EQ(r.out, out(kError + "Error: Unable to open nodefile *.txt\n"
                                  "Error from sd-server:  bad path\n"));
    EXPECT_EQ(requests(), std::vector<std::string>{"AR *.txt\\r"});
    r = tool("pushcard", {"1", "115200", "*.txt", "/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, out("Error: Unable to open localfile *.txt\n") +
                         local_reason("*.txt", "No such file or directory", "Invalid name"));
}

// Windows' --ports, from SetupAPI, under Wine: a device entered in the
// prefix's registry as Windows enters an FTDI adapter is listed as Device
// Manager shows it.  (The listing's table runs on the Win32 double; Linux's
// on a scratch sysfs.)
TEST_F(EndToEnd, PortsAreListedAsDeviceManagerShowsThem)
{
    if (!p.windows)
        GTEST_SKIP() << "SetupAPI is Windows'; the Linux listing is tabled on a scratch sysfs";
    const std::string key =
        "HKLM\\System\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000";
    const std::vector<std::vector<std::string>> values = {
        {key, "/v", "ClassGUID", "/d", "{4D36E978-E325-11CE-BFC1-08002BE10318}"},
        {key, "/v", "Class", "/d", "Ports"},
        {key, "/v", "FriendlyName", "/d", "USB Serial Port (COM3)"},
        {key, "/v", "Mfg", "/d", "FTDI"},
        {key, "/v", "HardwareID", "/t", "REG_MULTI_SZ", "/d", "FTDIBUS\\COMPORT&VID_0403&PID_6001"},
        {key + "\\Device Parameters", "/v", "PortName", "/d", "COM3"},
    };
    for (const std::vector<std::string> &value : values) {
        std::vector<std::string> command = {"wine", "reg", "add"};
        command.insert(command.end(), value.begin(), value.end());
        command.push_back("/f");
        ASSERT_EQ(run_process(command, kToolLimitMs).status, 0) << value[2];
    }
    ProcessResult r = tool("scancard", {"--ports"});
    EXPECT_EQ(run_process({"wine", "reg", "delete", key, "/f"}, kToolLimitMs).status, 0);
    EXPECT_EQ(r.status, 0);
    const std::string line =
        out("COM3     port 3   USB Serial Port (COM3), FTDI, USB 0403:6001, serial A600XYZA\n");
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// --- Linux only: Wine cannot show these ----------------------------------------

TEST_F(EndToEnd, FullLocalDiskFailsThePull)
{
    if (p.windows)
        GTEST_SKIP() << "Wine does not map /dev/full";
    write_file(dir / "card/f.bin", random_bytes(5000));
    auto emulator = serve();
    ProcessResult r = tool("pullcard", {"1", "115200", "/f.bin", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unable to write localfile /dev/full\n"
                     "/dev/full: No space left on device\n"
                     "the local file /dev/full is incomplete\n");
}

TEST_F(EndToEnd, PortHeldByAnotherProgramIsRefused)
{
    if (p.windows)
        GTEST_SKIP() << "Wine does not refuse a second exclusive open of a COM port";
    auto emulator = serve();
    int held = open(p.port_link(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    ProcessResult r = tool("scancard", {"1", "115200", "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unable to open comport\n" + p.port_link(1) +
                         ": Device or resource busy; another program holds the port (e2e_tests, "
                         "pid " +
                         std::to_string(getpid()) +
                         "): close it and try again\nError: opening "
                         "comport\n");
    EXPECT_EQ(close(held), 0);
    EXPECT_TRUE(requests().empty());
}

// A run refused as busy beside a live run touches nothing of that run: not
// its line (no flush, no modem lines, no settings, seen in its system
// calls) and not its record, which it neither reads nor writes; the live
// run goes on to an exact end.
TEST_F(EndToEnd, ARunRefusedAsBusyLeavesTheLiveRunsLineAndRecordAlone)
{
    if (p.windows)
        GTEST_SKIP() << "Wine does not refuse a second exclusive open of a COM port";
    const std::string data = random_bytes(1500, 23);
    write_file(dir / "card/data.bin", data);
    auto emulator = serve({"--delay", "2=1500"});
    BackgroundProcess live(p.command("pullcard", {"1", "115200", "/data.bin", "live.bin"}),
                           dir / "work");
    (void)requests_logged(2);
    ASSERT_EQ(requests().size(), 2u);
    const std::string record = read_file(port_record());
    ASSERT_FALSE(record.empty());
    const std::string trace = dir / "trace";
    // LeakSanitizer cannot run under ptrace: in the sanitizer lane the traced
    // run goes without it (elsewhere the variable is read by nothing).
    std::string sanitizer = "ASAN_OPTIONS=";
    if (const char *found = std::getenv("ASAN_OPTIONS"))
        sanitizer += std::string(found) + ":";
    sanitizer += "detect_leaks=0";
    std::vector<std::string> refused = {"env", sanitizer,     "strace", "-f", "-qq",
                                        "-e",  "trace=ioctl", "-o",     trace};
    for (const std::string &arg : p.command("scancard", {"1", "115200", "/"}))
        refused.push_back(arg);
    ProcessResult r = run_process(refused, 20000, dir / "work");
    if (r.status != 1 && !fs::exists(trace))
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Device or resource busy"), std::string::npos) << r.out;
    const std::string calls = read_file(trace);
    for (const char *call : {"TCFLSH", "TCSETS", "TIOCMBIC", "TIOCMBIS", "TIOCSSERIAL", "TIOCNXCL"})
        EXPECT_EQ(calls.find(call), std::string::npos) << call << " in\n" << calls;
    EXPECT_EQ(read_file(port_record()), record);
    ASSERT_TRUE(live.wait_exit(20000));
    EXPECT_EQ(live.status(), 0) << live.out();
    EXPECT_TRUE(same_bytes(read_file(dir / "work/live.bin"), data));
}

// A holder of the port whose name, set by itself, would write escape
// sequences to the user's terminal: named through the terminal mapping,
// and as it is into a pipe.
const char kNamedHolder[] = R"(
import ctypes, fcntl, os, sys, time
ctypes.CDLL(None).prctl(15, ctypes.c_char_p(bytes.fromhex(sys.argv[2])), 0, 0, 0)
line = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(line, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
time.sleep(60)
)";

std::string hex_of(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes)
        hex += {digits[byte >> 4], digits[byte & 15]};
    return hex;
}

TEST_F(EndToEnd, AHoldersNameReachesATerminalThroughTheMapping)
{
    if (p.windows)
        GTEST_SKIP() << "Windows keeps a port to one handle";
    const struct {
        const char *what;
        std::string name; // at most 15 bytes, as the kernel keeps it
        std::string shown;
    } names[] = {
        {"a title and a clear screen", "\x1b]0;PWN\x07\x1b[2J", "?]0;PWN??[2J"},
        {"a C1 CSI and DEL",
         "x\xc2\x9b"
         "2J\x7f",
         "x?2J?"},
        {"invalid UTF-8",
         "\xff\xfe"
         "cat",
         "\xff\xfe"
         "cat"},
    };
    auto emulator = serve();
    for (const auto &c : names) {
        SCOPED_TRACE(c.what);
        BackgroundProcess holder({"python3", "-c", kNamedHolder, p.port_link(1), hex_of(c.name)});
        ASSERT_EQ(holder.read_line(5000), "held") << holder.err();
        const std::string said = "another program holds the port (%s, pid " +
                                 std::to_string(holder.pid()) + "): close it and try again";
        auto with = [&](const std::string &name) {
            std::string line = said;
            line.replace(line.find("%s"), 2, name);
            return line;
        };
        ProcessResult piped = tool("scancard", {"1", "115200", "/"});
        EXPECT_EQ(piped.status, 1);
        EXPECT_NE(piped.out.find(with(c.name)), std::string::npos) << piped.out;
        TerminalRun shown = run_on_terminal(p.command("scancard", {"1", "115200", "/"}),
                                            dir / "work", STDOUT_FILENO, kToolLimitMs);
        EXPECT_EQ(shown.status, 1);
        EXPECT_NE(shown.shown.find(with(c.shown)), std::string::npos) << shown.shown;
        EXPECT_EQ(shown.shown.find('\x1b'), std::string::npos);
        // A pull to standard output tells it on standard error, through
        // the mapping when that is the terminal, whatever standard output is.
        TerminalRun pulled = run_on_terminal(p.command("pullcard", {"1", "115200", "/x.bin", "-"}),
                                             dir / "work", STDERR_FILENO, kToolLimitMs);
        EXPECT_EQ(pulled.status, 1);
        EXPECT_NE(pulled.shown.find(with(c.shown)), std::string::npos) << pulled.shown;
        EXPECT_EQ(pulled.shown.find('\x1b'), std::string::npos);
        holder.stop();
    }
}

// A process that holds a file on a file system that has stopped answering
// (a dead NFS or sshfs server): the lookup of the port's holder, after a
// busy port and after "no answer", never waits on it, and a stop still
// ends a run at once.
TEST_F(EndToEnd, TheHolderLookupNeverWaitsOnAFileSystemThatStoppedAnswering)
{
    if (p.windows)
        GTEST_SKIP() << "Windows keeps a port to one handle";
    StuckMount mount(dir / "stuck");
    if (!mount.ready())
        GTEST_SKIP() << mount.why();
    {
        BackgroundProcess on_mount(holding_open(mount.file(), 60));
        ASSERT_EQ(on_mount.read_line(5000), "held");
        auto emulator = serve({"--silent-from", "1"});
        {
            // Started after the process on the mount, so that the walk meets
            // that one first.
            BackgroundProcess holder(
                {"python3", "-c", kNamedHolder, p.port_link(1), hex_of("holder")});
            ASSERT_EQ(holder.read_line(5000), "held") << holder.err();
            auto began = std::chrono::steady_clock::now();
            ProcessResult busy = tool("scancard", {"1", "115200", "/"});
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
            EXPECT_EQ(busy.status, 1);
            EXPECT_NE(busy.out.find("(holder, pid " + std::to_string(holder.pid()) + ")"),
                      std::string::npos)
                << busy.out;
        }
        // No answer: the walk over every process.
        auto began = std::chrono::steady_clock::now();
        ProcessResult silent = tool("scancard", {"1", "115200", "/"});
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
        EXPECT_EQ(silent.status, 1);
        EXPECT_EQ(silent.out, no_answer());
        // Whatever it is waiting for then (the answer owed to the run before,
        // its own), a stop ends it.
        BackgroundProcess stopped(p.command("scancard", {"1", "115200", "/"}), dir / "work");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stopped.signal(SIGINT);
        EXPECT_TRUE(stopped.wait_exit(3000));
        EXPECT_EQ(stopped.status(), 128 + SIGINT);
        EXPECT_EQ(mount.stats_held(), 0) << "a stat went into the mount";
        on_mount.stop();
    }
}

// A program that has the device open without locking it (a terminal
// program, a modem manager probing it) may take the answers: after the run
// has failed, one more line names it.  cardemu, which holds the line's
// master side, is the device, not another program.
// A program holding the port is named as soon as an answer is a second
// late, long before the run's own limit, and once a run.
// A pull whose local file is standard output, by /dev/stdout or by the
// file the output goes to, after a run killed with an answer owed and with
// another program on the line: the copy is the card file's bytes and
// nothing else; the notices, and a failure's messages, are on standard
// error.
TEST_F(EndToEnd, ACopyToStandardOutputHoldsNoMessage)
{
    if (p.windows)
        GTEST_SKIP() << "Windows has no /dev/stdout";
    const std::string data = random_bytes(1500, 41);
    write_file(dir / "card/data.bin", data);
    // The killed run's second request is slow; requests 3 to 7 are the next
    // run's, 8 to 12 the one after; 15 is the last run's second block.
    std::unique_ptr<Emulator> emulator = serve({"--delay", "2=2500", "--fail", "15"});
    BackgroundProcess holder(holding_open(p.port_link(1), 60));
    ASSERT_EQ(holder.read_line(5000), "held");
    const std::string named = holder_named(p.port_name(1), holder) + "\n";
    {
        BackgroundProcess first(p.command("pullcard", {"1", "115200", "/data.bin", "a.bin"}),
                                dir / "work");
        ASSERT_TRUE(requests_logged(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.wait_exit(10000));
    }
    ProcessResult r = tool("pullcard", {"1", "115200", "/data.bin", "/dev/stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(r.out, data));
    const std::size_t notice_end = r.err.find('\n') + 1;
    EXPECT_TRUE(owed_wait_told(r.err.substr(0, notice_end), p.port_name(1))) << r.err;
    EXPECT_EQ(r.err.substr(notice_end), named);

    // The file the output goes to, appended to: the copy takes its place.
    write_file(dir / "work/out.bin", "the earlier copy");
    std::vector<std::string> appended = {"sh", "-c", "exec \"$@\" >>out.bin", "sh"};
    for (const std::string &arg : p.command("pullcard", {"1", "115200", "/data.bin", "out.bin"}))
        appended.push_back(arg);
    r = run_process(appended, kToolLimitMs, dir / "work");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "work/out.bin"), data));
    EXPECT_EQ(r.err, "");

    // A refused block: the bytes before it, and every message on standard
    // error.
    r = tool("pullcard", {"1", "115200", "/data.bin", "/dev/stdout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(r.out, data.substr(0, 512)));
    EXPECT_EQ(r.err, "\nERROR \nError: reading nodefile injected failure\n"
                     "the local file /dev/stdout is incomplete\n");
}

// A pull to the very file its standard output goes to: the file ends up
// the card file's bytes, and a failure's messages go to standard error,
// never into it.
TEST_F(EndToEnd, APullToTheFileItsOutputGoesToHoldsNoMessage)
{
    if (p.windows)
        GTEST_SKIP() << "Wine gives no file information of an inherited standard handle; the "
                        "Windows side is the double's";
    const std::string data = random_bytes(1500, 49);
    write_file(dir / "card/data.bin", data);
    auto emulator = serve({"--fail", "8"}); // the second run's second block
    auto redirected = [&] {
        std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >out.bin", "sh"};
        for (const std::string &arg :
             p.command("pullcard", {"1", "115200", "/data.bin", "out.bin"}))
            argv.push_back(arg);
        return run_process(argv, kToolLimitMs, dir / "work");
    };
    ProcessResult r = redirected();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(read_file(dir / "work/out.bin"), data));
    r = redirected();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Error: reading nodefile injected failure"), out("\nERROR \n").size())
        << r.err;
    const std::string held = read_file(dir / "work/out.bin");
    EXPECT_EQ(held.find("Error"), std::string::npos);
    EXPECT_EQ(held.find("ERROR"), std::string::npos);
}

TEST_F(EndToEnd, AnotherProgramOnThePortIsNamedAfterNoAnswer)
{
    if (p.windows)
        GTEST_SKIP() << "Windows keeps a port to one handle";
    auto emulator = serve({"--silent-from", "1"});
    BackgroundProcess holder(holding_open(p.port_link(1), 60));
    ASSERT_EQ(holder.read_line(5000), "held");
    ProcessResult r = tool("scancard", {"1", "115200", "/"});
    EXPECT_EQ(r.status, 1);
    // Named as a notice a second into the wait, on standard error; then
    // the failure.
    EXPECT_EQ(r.err, holder_named(p.port_name(1), holder) + "\n");
    EXPECT_EQ(r.out, no_answer());
}

// A device that is off costs the first run its answer limit and the second
// twice that, waiting out the answer the first may still get; from then on
// each run costs one limit, the record knowing the device is silent, not
// slow.  A program holding the line is named within the first seconds of
// each run.
TEST_F(EndToEnd, ADeviceThatStaysOffCostsOneAnswerLimitARunOnceKnown)
{
    if (p.windows)
        GTEST_SKIP() << "Windows keeps a port to one handle";
    auto emulator = serve({"--silent-from", "1"});
    BackgroundProcess holder(holding_open(p.port_link(1), 120));
    ASSERT_EQ(holder.read_line(5000), "held");
    const std::string named = holder_named(p.port_name(1), holder);
    const int bound_ms[] = {10000, 20000, 10000, 10000}; // then a second for a loaded host
    for (int run = 0; run < 4; run++) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        auto began = Clock::now();
        BackgroundProcess scan(p.command("scancard", {"1", "115200", "/"}), dir / "work");
        // The notices are on standard error.
        std::string first = scan.read_err_line(4000);
        if (run == 1) {
            EXPECT_TRUE(silent_wait_told(first + "\n", p.port_name(1))) << first;
            first = scan.read_err_line(2000);
        }
        EXPECT_EQ(first, named);
        auto first_seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        EXPECT_LT(first_seconds.count(), 4000);
        ASSERT_TRUE(scan.wait_exit(bound_ms[run] + 5000));
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        EXPECT_EQ(scan.status(), 1);
        EXPECT_EQ(scan.out(), no_answer());
        EXPECT_GE(took, bound_ms[run] - 200);
        EXPECT_LT(took, bound_ms[run] + 1000);
    }
}

} // namespace
