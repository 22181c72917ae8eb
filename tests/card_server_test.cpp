// SPDX-License-Identifier: MIT
// The emulator's card: answers to each request, and confinement to the folder.
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "card_server.h"
#include "temp_dir.h"

namespace {

using namespace cardemu;
namespace fs = std::filesystem;

// The flag is set even for an empty argument, so request('W', "") stands for an empty path ("no
// file name") and not for a missing one ("malformed request").
Request request(char command, std::string argument, std::string data = {})
{
    Request r;
    r.command = command;
    r.has_argument = true;
    r.argument = std::move(argument);
    r.data = std::move(data);
    return r;
}

// Leaves the argument flag at its default, since an 'M' that carries an argument is refused as
// malformed.
Request next_entry()
{
    Request r;
    r.command = 'M';
    return r;
}

// The folder is laid out before the card opens it.
struct CardLayout {
    CardLayout()
    {
        fs::create_directories(dir / "card/sub");
        fs::create_directories(dir / "outside");
        write_file(dir / "outside/secret", "secret");
        write_file(dir / "card/a.txt", "hello");
        write_file(dir / "card/sub/b.bin", std::string(1000, 'b'));
        // Two links lead out of the card, one to a file and one to a folder. The third, link_in,
        // has a relative target and resolves to a.txt beside it, so it stays inside.
        fs::create_symlink(dir / "outside/secret", dir / "card/link_out");
        fs::create_symlink(dir / "outside", dir / "card/dir_out");
        fs::create_symlink("a.txt", dir / "card/link_in");
    }
    TempDir dir;
};

// The layout is a base class because bases are constructed before members: the tree must exist
// when the card member opens it. For the same reason card is declared before server, which is
// built from it.
class Card : public ::testing::Test, protected CardLayout {
protected:
    CardFolder card = CardFolder::open(dir / "card").value;
    CardServer server{card};
};

TEST_F(Card, WriteThenReadBackInBlocks)
{
    // The counts follow one file of 700 bytes: puts of 512 and 188 fill it, gets of 512 and 100
    // leave the read position at 612, and a get of 9999 returns the remaining 88.
    EXPECT_EQ(encode(server.handle(request('W', "/sub/new.bin"))), "OK0\r");
    std::string data = random_bytes(700);
    EXPECT_EQ(encode(server.handle(request('P', "512", data.substr(0, 512)))), "OK0\r");
    EXPECT_EQ(encode(server.handle(request('P', "188", data.substr(512)))), "OK0\r");
    // Read from disk straight after the last put, with no request in between to close the file, so
    // an answered block must already be in it.
    EXPECT_TRUE(same_bytes(read_file(dir / "card/sub/new.bin"), data));
    EXPECT_EQ(encode(server.handle(request('R', "sub/new.bin"))), "OK0\r");
    EXPECT_EQ(encode(server.handle(request('G', "512"))), "OK512\r" + data.substr(0, 512));
    EXPECT_EQ(encode(server.handle(request('G', "100"))), "OK100\r" + data.substr(512, 100));
    EXPECT_EQ(encode(server.handle(request('G', "9999"))), "OK88\r" + data.substr(612));
    EXPECT_EQ(encode(server.handle(request('G', "512"))), "OK0\r");
    // Reading on at the end of the file is no error: it answers zero bytes as often as it is
    // asked.
    EXPECT_EQ(encode(server.handle(request('G', "512"))), "OK0\r");
}

TEST_F(Card, OpenForWritingTruncates)
{
    // The open alone must empty the file; no put follows that could overwrite "hello".
    server.handle(request('W', "/a.txt"));
    EXPECT_TRUE(same_bytes(read_file(dir / "card/a.txt"), ""));
}

TEST_F(Card, ListingEntriesThenSummaryForEver)
{
    EXPECT_EQ(encode(server.handle(request('B', "/"))), "OK0\r");
    std::vector<std::string> lines;
    for (int i = 0; i < 4; i++)
        lines.push_back(server.handle(next_entry()).payload);
    // The folder also holds three symbolic links. They are neither listed nor counted, so the
    // summary has one file and one folder.
    EXPECT_EQ(lines[0], "a.txt                                     5");
    EXPECT_EQ(lines[1], "sub                                   <DIR>");
    EXPECT_EQ(lines[2], "        1 file(s), 1 folder(s), 5 bytes");
    EXPECT_EQ(lines[3], lines[2]);
    // A new 'B' replaces the finished listing; without that the next entry would be the old
    // summary again.
    EXPECT_EQ(encode(server.handle(request('B', "sub"))), "OK0\r");
    EXPECT_EQ(server.handle(next_entry()).payload, "b.bin                                  1000");
}

// Sizes of 10 digits and more keep one space before them (sparse files: no
// disk is used).
TEST_F(Card, ListingSizesOfTenDigitsAndMore)
{
    fs::create_directories(dir / "card/big");
    write_file(dir / "card/big/g.img", "");
    write_file(dir / "card/big/t.img", "");
    fs::resize_file(dir / "card/big/g.img", 1000000000);
    // This size does not fit in 32 bits, where it would wrap to 2147483648. The name takes 32
    // columns (5 + 27), so ten digits end at column 43 and eleven make the line one longer.
    fs::resize_file(dir / "card/big/t.img", 10737418240ull);
    EXPECT_EQ(encode(server.handle(request('B', "/big"))), "OK0\r");
    EXPECT_EQ(server.handle(next_entry()).payload, "g.img" + std::string(27, ' ') + " 1000000000");
    EXPECT_EQ(server.handle(next_entry()).payload, "t.img" + std::string(27, ' ') + " 10737418240");
}

// A FIFO (or a device node) in the card folder is no file: opening it must
// neither wait for a writer nor read a device.
TEST_F(Card, AFifoInTheFolderIsNoFile)
{
    ASSERT_EQ(mkfifo((dir / "card/pipe").c_str(), 0600), 0);
    EXPECT_EQ(server.handle(request('R', "/pipe")).payload, "not a file");
    // Opened for writing without a reader, the system refuses it at once.
    EXPECT_EQ(server.handle(request('W', "/pipe")).payload, "cannot open file");
}

TEST_F(Card, NamesThatStartBlankAreQuoted)
{
    // Eight blanks also begin the summary line, so an unquoted name could be taken for it. The
    // quoted name is 1 + 9 + 1 = 11 characters, the length compared below.
    write_file(dir / "card/sub/        x", "");
    server.handle(request('B', "/sub"));
    EXPECT_EQ(server.handle(next_entry()).payload.substr(0, 11), "\"        x\"");
}

struct Refusal {
    const char *name;
    Request request;
    std::string text;
};

TEST_F(Card, RefusalsAreErrorAnswersWithShortTexts)
{
    // Three requests the helpers cannot build: an open without its argument, an 'M' with one, and
    // a request already marked as wrong by its parser. The last would be a valid open of "x"
    // otherwise, so its error must be looked at first.
    Request no_argument;
    no_argument.command = 'W';
    Request with_argument = next_entry();
    with_argument.has_argument = true;
    Request parse_error = request('W', "x");
    parse_error.error = "request too long";
    // All rows run in order on one server. The first three need nothing open and no listing begun,
    // and as every row is refused, none changes that for the next. "bad_get_count" also shows that
    // the count is checked before the open file, and "in_a_folder_name" that a bad character is
    // reported before the missing folder.
    const Refusal cases[] = {
        {"put_before_open", request('P', "1", "x"), "no file open for writing"},
        {"get_before_open", request('G', "512"), "no file open for reading"},
        {"entry_before_begin", next_entry(), "no listing begun"},
        {"missing_file", request('R', "/nope"), "no such file"},
        {"missing_folder", request('W', "/nope/x"), "no such folder"},
        {"folder_as_file", request('R', "/sub"), "is a folder"},
        {"write_folder", request('W', "/sub"), "is a folder"},
        {"file_as_folder", request('B', "/a.txt"), "not a folder"},
        {"root_as_file", request('R', "/"), "no file name"},
        {"empty_path", request('W', ""), "no file name"},
        {"bad_get_count", request('G', "x"), "bad block size"},
        {"get_count_of_ten_digits", request('G', "0000000512"), "bad block size"},
        {"unknown", request('Z', ""), "unknown request"},
        {"open_without_path", no_argument, "malformed request"},
        {"entry_with_argument", with_argument, "malformed request"},
        {"parse_error", parse_error, "request too long"},
        // Names a FAT card cannot hold, refused as the device refuses them.
        {"backslash", request('W', "\\logs\\n.txt"), "bad path"},
        {"colon", request('R', "/a:b"), "bad path"},
        {"star", request('B', "/logs/*.txt"), "bad path"},
        {"question_mark", request('W', "/what?"), "bad path"},
        {"quote", request('W', "/\"q\""), "bad path"},
        {"angle_brackets", request('W', "/a<b>"), "bad path"},
        {"bar", request('W', "/a|b"), "bad path"},
        {"control_byte", request('W', "/a\tb"), "bad path"},
        {"in_a_folder_name", request('W', "/lo:gs/n.txt"), "bad path"},
    };
    for (const Refusal &c : cases) {
        Answer a = server.handle(c.request);
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_EQ(a.payload, c.text) << c.name;
    }
}

TEST_F(Card, NoPathLeavesTheFolder)
{
    // The list has ".." at the start, in the middle and at the end of a path, and links used as
    // the file or as a folder on the way. link_in is refused too, though its target is inside the
    // card.
    const char *escapes[] = {"../outside/secret", "/../outside/secret", "sub/../../outside/secret",
                             "link_out",          "dir_out/secret",     "dir_out/new",
                             "link_in",           "./../outside/new",   "sub/../.."};
    for (const char *path : escapes) {
        EXPECT_FALSE(server.handle(request('R', path)).ok) << path;
        // A write open that got through would do the damage checked for below: truncate the
        // secret, or create "new" beside it.
        EXPECT_FALSE(server.handle(request('W', path)).ok) << path;
        EXPECT_FALSE(server.handle(request('B', path)).ok) << path;
    }
    EXPECT_TRUE(same_bytes(read_file(dir / "outside/secret"), "secret"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator{}), 1);
    // A host path is taken inside the card, where it does not exist.
    EXPECT_EQ(server.handle(request('R', "/etc/passwd")).payload, "no such folder");
    // And a put after a refused open has no file to go to.
    EXPECT_EQ(server.handle(request('P', "1", "x")).payload, "no file open for writing");
}

// Every request opens the card's root afresh.  When that fails (as root,
// only a process out of descriptors can make it), each request is refused
// as a folder that cannot be opened, nothing is created, and serving
// resumes once descriptors are free again.
TEST_F(Card, ARootThatCannotBeOpenedRefusesEveryRequestUntilItCanAgain)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // open returns the lowest unused number, so every descriptor below it is taken. With the soft
    // limit set to that number, say 5, only 0 to 4 are allowed and each new open fails, while
    // those already open keep working.
    int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ASSERT_EQ(close(lowest_free), 0);
    // Copied from saved so that the hard limit stays as it was; the soft limit can then be raised
    // again without privileges.
    struct rlimit none_free = saved;
    none_free.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_free), 0);
    // The answers are only collected here and are checked once the limit is restored. An assertion
    // that returned early in between would leave the whole test process without descriptors.
    const Answer answers[] = {server.handle(request('B', "/")),
                              server.handle(request('R', "/a.txt")),
                              server.handle(request('W', "/new.txt"))};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const Answer &a : answers) {
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "cannot open folder");
    }
    EXPECT_FALSE(fs::exists(dir / "card/new.txt"));
    // The same server object serves again, so the failed requests left nothing behind that blocks
    // it.
    EXPECT_EQ(encode(server.handle(request('R', "/a.txt"))), "OK0\r");
    EXPECT_EQ(encode(server.handle(request('G', "512"))), "OK5\rhello");
}

} // namespace
