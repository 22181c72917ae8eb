/*
 * Checks the two lowest senders, SDsendCMD for three single bytes and SDsendStringCR for text
 * ended by a CR, against the exact bytes that the scripted port collects. A request with a path is
 * built by calling them in that order.
 */
#include "protocol_test_support.h"

namespace {

class Senders : public ScriptedPortTest {};

TEST_F(Senders, CommandTripleIsThreeBytesInOrder)
{
    SDsendCMD('A', 'M', '\r');
    EXPECT_EQ(scripted::sent(), "AM\r");
}

TEST_F(Senders, BytesAboveSevenBitsStayUnsigned)
{
    // The final NUL must be sent like the other bytes, so the expected text carries an explicit
    // length of 3.
    SDsendCMD('\xFF', '\x80', '\0');
    EXPECT_EQ(scripted::sent(), std::string("\xFF\x80\0", 3));
}

struct PathCase {
    const char *name;
    std::string path;
    std::string wire;
};

class PathArgument : public ScriptedPortTest, public ::testing::WithParamInterface<PathCase> {};

// Tabs, wildcards and bytes above 127 must pass through without escaping or expansion.
TEST_P(PathArgument, GoesOutUnchangedAndEndsWithCR)
{
    SDsendCMD('A', 'W', ' ');
    SDsendStringCR(GetParam().path.c_str());
    EXPECT_EQ(scripted::sent(), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathArgument,
                         ::testing::Values(PathCase{"empty", "", "AW \r"},
                                           PathCase{"plain", "/logs/a.txt", "AW /logs/a.txt\r"},
                                           PathCase{"tab", "/a\tb", "AW /a\tb\r"},
                                           PathCase{"high_bytes", "/\xE4\xFF.txt",
                                                    "AW /\xE4\xFF.txt\r"},
                                           PathCase{"wildcard", "/logs/*.txt", "AW /logs/*.txt\r"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
