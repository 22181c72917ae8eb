// SPDX-License-Identifier: MIT
// --verify's digests of a copy, a block of 512 at a time, however the bytes
// come: both passes of a length at the block edges (0, 511, 512, 513,
// 1024) and of one past the table's first room (256 blocks, 128 KiB), and
// where they differ: the first wrong block when two are, a second pass
// short or long by a whole block or by a byte; and a table that finds no
// memory to grow.
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "block_digests.h"
#include "whole_run.h"

// While set, every realloc fails, as when memory has run out.
static bool realloc_refused = false;

extern "C" void *realloc(void *memory, std::size_t size)
{
    using Realloc = void *(*)(void *, std::size_t);
    static const Realloc real_realloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
    return realloc_refused ? nullptr : real_realloc(memory, size);
}

namespace {

std::string bytes_of(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 512) & 0xFF);
    return bytes;
}

// A pass fed in pieces of the given size, as the card's blocks or a pipe's
// reads may come.
void first_pass(const std::string &bytes, std::size_t piece)
{
    digests_begin();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        ASSERT_EQ(digests_take(reinterpret_cast<const unsigned char *>(part.data()),
                               static_cast<int>(part.size())),
                  1);
    }
    digests_end();
}

long long second_pass(const std::string &bytes, std::size_t piece)
{
    digests_compare_begin();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        (void)digests_compare(reinterpret_cast<const unsigned char *>(part.data()),
                              static_cast<int>(part.size()));
    }
    return digests_compare_end();
}

struct DigestCase {
    const char *name;
    std::size_t size;
    std::vector<std::size_t> changed; // bytes of the second pass changed
    long long second_size_change;     // bytes more (or fewer) in the second pass
    long long differs_at;             // -1: the same
};

const DigestCase kCases[] = {
    {"empty", 0, {}, 0, -1},
    {"one_byte_short_of_a_block", 511, {}, 0, -1},
    {"one_block", 512, {}, 0, -1},
    {"one_byte_past_a_block", 513, {}, 0, -1},
    {"two_blocks", 1024, {}, 0, -1},
    {"past_the_first_room", 200 * 1024, {}, 0, -1},
    {"the_last_byte_of_a_block", 1024, {511}, 0, 0},
    {"the_byte_past_a_block", 513, {512}, 0, 512},
    {"two_blocks_wrong_the_first_told", 200 * 1024, {300 * 512 + 5, 7}, 0, 0},
    {"a_late_block_wrong", 200 * 1024, {300 * 512 + 5}, 0, 300 * 512},
    {"short_by_a_whole_block", 200 * 1024, {}, -512, 399 * 512},
    {"short_by_a_byte", 1024, {}, -1, 512},
    {"long_by_a_whole_block", 1024, {}, 512, 1024},
    {"long_by_a_byte", 512, {}, 1, 512},
    {"empty_then_a_byte", 0, {}, 1, 0},
    {"a_block_then_none", 512, {}, -512, 0},
};

class Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digests, TellTheFirstBlockThatDiffersAndTheLengths)
{
    const DigestCase &c = GetParam();
    const std::string first = bytes_of(c.size, 1);
    std::string second = first;
    for (std::size_t at : c.changed)
        second[at] = static_cast<char>(second[at] ^ 0x01);
    if (c.second_size_change < 0)
        second.resize(second.size() - static_cast<std::size_t>(-c.second_size_change));
    else
        second += bytes_of(static_cast<std::size_t>(c.second_size_change), 2);
    for (std::size_t first_piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{4096}}) {
        for (std::size_t second_piece : {std::size_t{3}, std::size_t{512}, std::size_t{1000}}) {
            SCOPED_TRACE(std::to_string(first_piece) + " then " + std::to_string(second_piece));
            first_pass(first, first_piece);
            EXPECT_EQ(digests_bytes(), static_cast<long long>(first.size()));
            EXPECT_EQ(second_pass(second, second_piece), c.differs_at);
            EXPECT_EQ(digests_compared_bytes(), static_cast<long long>(second.size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Verify, Digests, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

int take(const std::string &bytes)
{
    return digests_take(reinterpret_cast<const unsigned char *>(bytes.data()),
                        static_cast<int>(bytes.size()));
}

// Whether realloc here is the stand-in: a memory checker (Valgrind) puts
// its own in every object, this program's too.
bool realloc_can_be_refused()
{
    realloc_refused = true;
    void *(*const volatile grow)(void *, std::size_t) = realloc;
    void *memory = grow(nullptr, 16);
    realloc_refused = false;
    free(memory);
    return memory == nullptr;
}

// How many blocks the table holds without growing: a pass that cannot grow
// it is refused at the block past them; -1 when more than it could ever
// have grown to here.
long long blocks_without_growing()
{
    const std::string block = bytes_of(512, 3);
    digests_begin();
    realloc_refused = true;
    long long kept = 0;
    while (kept <= 1 << 14 && take(block) == 1)
        kept++;
    realloc_refused = false;
    return kept <= 1 << 14 ? kept : -1;
}

// A table that cannot grow is told at the block that needs the room, and
// for the rest of that pass, never written past; the next pass begins
// anew.
TEST(DigestsWithoutMemory, AreToldFromTheBlockThatFindsNoRoom)
{
    if (!realloc_can_be_refused())
        GTEST_SKIP() << "realloc is a memory checker's own here";
    first_pass(bytes_of(300 * 512, 1), 512); // room for 512 at least
    const long long room = blocks_without_growing();
    EXPECT_GE(room, 300);
    EXPECT_EQ(room % 256, 0);
    realloc_refused = true;
    EXPECT_EQ(take("x"), 0);
    realloc_refused = false;
    EXPECT_EQ(take("x"), 0); // still the pass that failed
    // As much as the table holds, so that the table is no larger after
    // this row than before it.
    const std::string again = bytes_of(static_cast<std::size_t>(room) * 512, 4);
    first_pass(again, 1000);
    EXPECT_EQ(second_pass(again, 512), -1);
}

// A pull whose first read cannot be kept for --verify says so and fails,
// without asking for the rest: its local file is as it was, and the line
// as the last answer left it.
TEST_F(WholeRun, APullWithoutMemoryForItsDigestsSaysSo)
{
    if (!realloc_can_be_refused())
        GTEST_SKIP() << "realloc is a memory checker's own here";
    const long long room = blocks_without_growing();
    ASSERT_GE(room, 0);
    std::string answers = "OK\r";
    for (long long block = 0; block <= room; block++)
        answers += "OK512\r" + bytes_of(512, 5);
    scripted::feed(answers + "OK0\r");
    const std::string local_path = dir / "local";
    write_file(local_path, local_before);
    realloc_refused = true;
    Outcome r = run(pullcard_run, {"pullcard", "--verify", "3", "9600", "/card", local_path});
    realloc_refused = false;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              told("Error: no memory left to keep the first read for --verify\n" + kLocalLeft));
    std::string sent = "AR /card\r";
    for (long long block = 0; block <= room; block++)
        sent += kGet;
    EXPECT_EQ(scripted::sent(), sent);
    EXPECT_EQ(scripted::unread(), "OK0\r");
    EXPECT_TRUE(same_bytes(local(), kPushed));
    EXPECT_EQ(record_words(records.record("ttyUSB2")), "clear clean");
}

} // namespace
