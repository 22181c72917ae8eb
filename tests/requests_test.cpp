// SPDX-License-Identifier: MIT
// The bytes of every request on the wire, and the port writes that carry
// them: one SendByte per byte, but one SendBuf for a put-data block.
#include <functional>

#include "protocol_test_support.h"
#include "temp_dir.h"

namespace {

// Tests on this fixture send through the scripted port and compare the recorded bytes with a
// literal. Nothing needs to be fed in first, since these senders are checked on their output
// alone.
class Senders : public ScriptedPortTest {};

TEST_F(Senders, CommandTripleIsThreeBytesInOrder)
{
    SDsendCMD('A', 'M', '\r');
    EXPECT_EQ(scripted::sent(), "AM\r");
}

TEST_F(Senders, BytesAboveSevenBitsStayUnsigned)
{
    SDsendCMD('\xFF', '\x80', '\0');
    // The length 3 is needed: built from the bare literal, the string would stop at the NUL and
    // expect only two bytes.
    EXPECT_EQ(scripted::sent(), std::string("\xFF\x80\0", 3));
}

// wire is the whole line expected, so it includes the "AW " that the test sends ahead of the path,
// and the closing CR.
struct PathCase {
    const char *name;
    std::string path;
    std::string wire;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ScriptedPortTest already has.
class PathArgument : public ScriptedPortTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathArgument, GoesOutUnchangedAndEndsWithCR)
{
    SDsendCMD('A', 'W', ' ');
    SDsendStringCR(GetParam().path.c_str());
    EXPECT_EQ(scripted::sent(), GetParam().wire);
}

// A name becomes part of the test's name, so keep it unique and to letters, digits and
// underscores. In the high_bytes literal, \xFF ends at the dot; a hex digit there would be taken
// into the escape.
INSTANTIATE_TEST_SUITE_P(Paths, PathArgument,
                         ::testing::Values(PathCase{"empty", "", "AW \r"},
                                           PathCase{"plain", "/logs/a.txt", "AW /logs/a.txt\r"},
                                           PathCase{"tab", "/a\tb", "AW /a\tb\r"},
                                           PathCase{"high_bytes", "/\xE4\xFF.txt",
                                                    "AW /\xE4\xFF.txt\r"},
                                           PathCase{"wildcard", "/logs/*.txt", "AW /logs/*.txt\r"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each request, sent by its own sender and by SDsendRequest.
const std::string kBlock105 = random_bytes(105, 3);
// CR, NUL and LF inside a block show that it goes out by its count, with no byte ending it early.
// The 5 keeps what follows the NUL.
const std::string kBlockOdd = std::string("\r\0\n\x1A\xFF", 5);
const std::string kBlock512 = random_bytes(512, 4);
// The pointer is into text's own storage, so text must outlive it: pass a named block, never a
// temporary. kRequests stores such pointers while it is initialised, so the blocks must stay
// defined above it.
const unsigned char *bytes_of(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// send and request must describe the same request, as both are checked against one wire and one
// writes. In writes a dot is one SendByte and [n] one SendBuf of n bytes.
struct RequestCase {
    const char *name;
    std::function<void()> send;
    SDrequest request;
    std::string wire;
    std::string writes;
};

// For put_data_105 the header "AP 105\r" is seven bytes, hence seven dots, then [105]. A count of
// 0 still expects a block write, [0]. get_data leaves its count 0, yet the line asks for 512.
const RequestCase kRequests[] = {
    {"open_write",
     [] { SDsendOpenWrite("/a.bin"); },
     {SD_OPEN_WRITE, "/a.bin", nullptr, 0},
     "AW /a.bin\r",
     ".........."},
    {"open_write_empty_path",
     [] { SDsendOpenWrite(""); },
     {SD_OPEN_WRITE, "", nullptr, 0},
     "AW \r",
     "...."},
    {"put_data_105",
     [] { SDsendPutData(bytes_of(kBlock105), 105); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock105), 105},
     "AP 105\r" + kBlock105,
     ".......[105]"},
    {"put_data_7",
     [] { SDsendPutData(bytes_of(kBlock105), 7); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock105), 7},
     "AP 7\r" + kBlock105.substr(0, 7),
     ".....[7]"},
    // The count's digits: one to three, at each edge.
    {"put_data_0",
     [] { SDsendPutData(bytes_of(kBlock512), 0); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock512), 0},
     "AP 0\r",
     ".....[0]"},
    {"put_data_9",
     [] { SDsendPutData(bytes_of(kBlock512), 9); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock512), 9},
     "AP 9\r" + kBlock512.substr(0, 9),
     ".....[9]"},
    {"put_data_10",
     [] { SDsendPutData(bytes_of(kBlock512), 10); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock512), 10},
     "AP 10\r" + kBlock512.substr(0, 10),
     "......[10]"},
    {"put_data_100",
     [] { SDsendPutData(bytes_of(kBlock512), 100); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock512), 100},
     "AP 100\r" + kBlock512.substr(0, 100),
     ".......[100]"},
    {"put_data_512",
     [] { SDsendPutData(bytes_of(kBlock512), 512); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlock512), 512},
     "AP 512\r" + kBlock512,
     ".......[512]"},
    {"put_data_control_bytes",
     [] { SDsendPutData(bytes_of(kBlockOdd), 5); },
     {SD_PUT_DATA, nullptr, bytes_of(kBlockOdd), 5},
     "AP 5\r" + kBlockOdd,
     ".....[5]"},
    {"open_read",
     [] { SDsendOpenRead("/b"); },
     {SD_OPEN_READ, "/b", nullptr, 0},
     "AR /b\r",
     "......"},
    {"get_data",
     [] { SDsendGetData(); },
     {SD_GET_DATA, nullptr, nullptr, 0},
     "AG 512\r",
     "......."},
    {"begin_listing",
     [] { SDsendBeginListing("/"); },
     {SD_BEGIN_LISTING, "/", nullptr, 0},
     "AB /\r",
     "....."},
    {"next_entry", [] { SDsendNextEntry(); }, {SD_NEXT_ENTRY, nullptr, nullptr, 0}, "AM\r", "..."},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RequestCase's namespace.
// Failures then show the row's name instead of a dump of the object.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class Request : public ScriptedPortTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, BytesAndWritesOfItsSender)
{
    GetParam().send();
    EXPECT_TRUE(same_bytes(scripted::sent(), GetParam().wire));
    // The bytes alone would match even if a block went out one SendByte at a time; only the record
    // of writes tells the two apart.
    EXPECT_EQ(scripted::writes(), GetParam().writes);
}

TEST_P(Request, SDsendRequestSendsTheSame)
{
    SDsendRequest(&GetParam().request);
    EXPECT_TRUE(same_bytes(scripted::sent(), GetParam().wire));
    EXPECT_EQ(scripted::writes(), GetParam().writes);
}

// The line time of a request is reckoned from this count: a block's bytes
// and its header, a path's and its CR.
TEST_P(Request, SDrequestBytesIsWhatGoesOnTheLine)
{
    // Nothing is sent here; the count comes from the request alone. For put_data_105 it is 7 + 105
    // = 112. The cast avoids comparing signed with unsigned.
    EXPECT_EQ(SDrequestBytes(&GetParam().request), static_cast<int>(GetParam().wire.size()));
}

// Each row runs through all three Request tests, so a new row needs its sender, request, wire and
// writes all filled in.
INSTANTIATE_TEST_SUITE_P(Wire, Request, ::testing::ValuesIn(kRequests),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
