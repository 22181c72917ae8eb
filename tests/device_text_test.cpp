// SPDX-License-Identifier: MIT
// Device text as the programs print it: on a terminal the controls (C0 but
// TAB, DEL, UTF-8's C1 pairs) show as '?', every other byte as sent; into a
// pipe or file every byte goes as sent.  Both forms of the one mapping: a
// text printed as it arrives, and a whole text.
#include "protocol_test_support.h"
#include "temp_dir.h"

namespace {

struct TextCase {
    const char *name;
    std::string sent;
    std::string on_terminal;
};

const TextCase kTexts[] = {
    {"c0_controls", std::string("a\x1B[2J\r\n\x07\x00z", 10),
     "a?[2J???"
     "?z"},
    {"tab_stays", "name\tsize", "name\tsize"},
    {"del", "x\x7Fy", "x?y"},
    {"c1_pairs",
     "\xC2\x80-\xC2\x9B"
     "31m-\xC2\x9F",
     "?-?31m-?"},
    {"utf8_text", "caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve \xC2\xA0\xC2\xA9",
     "caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve \xC2\xA0\xC2\xA9"},
    {"latin1_and_cp1252", "\xE9t\xE9 \x80 \x9B \xFF", "\xE9t\xE9 \x80 \x9B \xFF"},
    {"lead_before_a_control", "\xC2\x1B", "\xC2?"},
    {"lead_before_del", "\xC2\x7F", "\xC2?"},
    {"lead_twice", "\xC2\xC2\x85", "\xC2?"},
    {"lead_at_the_end", "end\xC2", "end\xC2"},
    // The longest text a refusal carries, shown whole; one that ends in a
    // C1 pair stays inside the buffer.
    {"longest_refusal", std::string(515, 'r'), std::string(515, 'r')},
    {"longest_ending_in_a_pair", std::string(513, 'r') + "\xC2\x9B", std::string(513, 'r') + "?"},
    {"longest_ending_in_a_lead", std::string(514, 'r') + "\xC2", std::string(514, 'r') + "\xC2"},
};

class DeviceText : public ScriptedPortTest, public ::testing::WithParamInterface<TextCase> {
protected:
    // The text byte by byte, then its end.
    static std::string streamed(const std::string &text)
    {
        return stdout_of([&] {
            for (unsigned char byte : text)
                SDputDeviceByte(byte);
            SDendDeviceText();
        });
    }
    // The text as one zero-terminated string (up to its first NUL).
    static std::string whole(const std::string &text)
    {
        return SDshownText(reinterpret_cast<const unsigned char *>(text.c_str()));
    }
};

TEST_P(DeviceText, OnATerminal)
{
    text_to_terminal = 1;
    const TextCase &c = GetParam();
    EXPECT_TRUE(same_bytes(streamed(c.sent), c.on_terminal));
    // The whole text ends at its first NUL, and shows as the stream does.
    EXPECT_TRUE(same_bytes(whole(c.sent), streamed(c.sent.substr(0, c.sent.find('\0')))));
}

TEST_P(DeviceText, IntoAPipeOrFileAsSent)
{
    text_to_terminal = 0;
    const TextCase &c = GetParam();
    EXPECT_TRUE(same_bytes(streamed(c.sent), c.sent));
    EXPECT_TRUE(same_bytes(whole(c.sent), c.sent.substr(0, c.sent.find('\0'))));
}

// A text longer than the buffer a refusal comes in is cut to what the buffer
// holds, and its mapping stays inside the buffer, a C1 pair cut in two
// included.
TEST_F(ScriptedPortTest, ATextLongerThanTheBufferIsCutInsideIt)
{
    text_to_terminal = 1;
    const std::string pair_cut = std::string(514, 'r') + "\xC2\x9B";
    EXPECT_EQ(std::string(SDshownText(reinterpret_cast<const unsigned char *>(pair_cut.c_str()))),
              std::string(514, 'r') + "\xC2");
    const std::string plain(600, 'p');
    EXPECT_EQ(std::string(SDshownText(reinterpret_cast<const unsigned char *>(plain.c_str()))),
              std::string(515, 'p'));
}

INSTANTIATE_TEST_SUITE_P(Mapping, DeviceText, ::testing::ValuesIn(kTexts),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
