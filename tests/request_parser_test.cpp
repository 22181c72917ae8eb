// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "request_parser.h"

namespace {

using cardemu::Request;
using cardemu::RequestParser;

// What the parser should report for one request. An empty error marks a well-formed one, and an
// unknown letter still counts as that: "AX foo" comes out as command X with no error.
struct Expected {
    char command;
    bool has_argument;
    std::string argument;
    std::string data;
    std::string error;
};

// The name becomes part of the test's name, so it must be unique within the table and hold only
// letters, digits and underscores.
struct ParserCase {
    const char *name;
    std::string bytes;
    std::vector<Expected> requests;
};

// feed() hands back a request on the byte that completes it, so one still unfinished when the
// bytes run out adds nothing to the result. The loop variable is unsigned so that 0xFF goes in as
// 255 and not as a negative number.
std::vector<Request> parse(RequestParser &parser, const std::string &bytes)
{
    std::vector<Request> out;
    for (unsigned char c : bytes)
        if (auto r = parser.feed(c))
            out.push_back(*r);
    return out;
}

// One byte over the limit: the overlong case expects the first kMaxArgument bytes back, together
// with an error.
const std::string kLong(cardemu::kMaxArgument + 1, 'x');
const std::string k600(600, '\r');
// The cases write this limit out as 65536 and 65537, so they hold only while kMaxSwallow is 65536.
const std::string kSwallowed(cardemu::kMaxSwallow, '\r');

// Strings with a NUL inside need an explicit length. In "AP 5\rA\rAM\0" the 10 covers five header
// bytes and five data bytes; the parser must take A, CR, A, M, NUL as data and see a request again
// only in the AM that follows.
const ParserCase kCases[] = {
    {"open_for_writing", "AW /a.txt\r", {{'W', true, "/a.txt", "", ""}}},
    {"empty_argument", "AW \r", {{'W', true, "", "", ""}}},
    {"next_entry", "AM\r", {{'M', false, "", "", ""}}},
    {"get_data", "AG 512\r", {{'G', true, "512", "", ""}}},
    {"data_that_looks_like_requests",
     std::string("AP 5\rA\rAM\0", 10) + "AM\r",
     {{'P', true, "5", std::string("A\rAM\0", 5), ""}, {'M', false, "", "", ""}}},
    {"noise_before_request", "xy\n\rAM\r", {{'M', false, "", "", ""}}},
    {"argument_with_tab_and_high_bytes", "AB /a\t\xFF\r", {{'B', true, "/a\t\xFF", "", ""}}},
    {"unknown_letter", "AX foo\r", {{'X', true, "foo", "", ""}}},
    {"letter_followed_by_junk", "AMx\r", {{'M', false, "", "", "malformed request"}}},
    {"cr_for_letter", "A\r", {{'\r', false, "", "", "malformed request"}}},
    {"overlong_argument",
     "AW " + kLong + "\rAM\r",
     {{'W', true, kLong.substr(1), "", "request too long"}, {'M', false, "", "", ""}}},
    {"put_without_count", "AP\r", {{'P', false, "", "", "bad block size"}}},
    {"zero_count", "AP 0\r", {{'P', true, "0", "", "bad block size"}}},
    {"count_not_a_number", "AP 1x\r", {{'P', true, "1x", "", "bad block size"}}},
    {"count_beyond_swallow_limit",
     "AP 99999999999\r",
     {{'P', true, "99999999999", "", "bad block size"}}},
    // The largest count still read as data, and one more, whose bytes are
    // not (here, line ends that are no requests).
    {"count_at_the_swallow_limit",
     "AP 65536\r" + kSwallowed + "AM\r",
     {{'P', true, "65536", kSwallowed, "block too large"}, {'M', false, "", "", ""}}},
    {"count_past_the_swallow_limit",
     "AP 65537\r" + kSwallowed + "AM\r",
     {{'P', true, "65537", "", "bad block size"}, {'M', false, "", "", ""}}},
    {"block_too_large_is_still_read",
     "AP 600\r" + k600 + "AM\r",
     {{'P', true, "600", k600, "block too large"}, {'M', false, "", "", ""}}},
};

void expect_requests(const std::vector<Request> &got, const std::vector<Expected> &want)
{
    // A fatal failure leaves this function, which keeps the loop from indexing past the shorter
    // vector.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].command, want[i].command) << i;
        EXPECT_EQ(got[i].has_argument, want[i].has_argument) << i;
        EXPECT_EQ(got[i].argument, want[i].argument) << i;
        EXPECT_EQ(got[i].data, want[i].data) << i;
        EXPECT_EQ(got[i].error, want[i].error) << i;
    }
}

class Parse : public ::testing::TestWithParam<ParserCase> {};

TEST_P(Parse, RequestsFromTheStream)
{
    RequestParser parser;
    expect_requests(parse(parser, GetParam().bytes), GetParam().requests);
}

TEST_P(Parse, StateCarriesOverBetweenRequests)
{
    // The same bytes after and before other requests, in one stream.
    RequestParser parser;
    // A count or an error left over from the case would swallow or spoil the closing AG, and one
    // left by the opening AM would alter the case itself.
    auto got = parse(parser, "AM\r" + GetParam().bytes + "AG 7\r");
    // Guards front(), back(), erase() and pop_back() below, which need both outer requests to be
    // there.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front().command, 'M');
    EXPECT_EQ(got.back().command, 'G');
    got.erase(got.begin());
    got.pop_back();
    expect_requests(got, GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Requests, Parse, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Parse, RawBytesAreKeptForTheTranscript)
{
    RequestParser parser;
    auto got = parse(parser, "zzAP 2\r\r\n");
    ASSERT_EQ(got.size(), 1u);
    // The two noise bytes before the request are left out, while the header and both data bytes,
    // CR and LF, stay.
    EXPECT_EQ(got[0].raw, "AP 2\r\r\n");
}

} // namespace
