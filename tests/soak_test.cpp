// SPDX-License-Identifier: MIT
// Many push and pull round trips of random sizes and bytes through one
// emulator, each compared byte for byte.  CARDLINE_SOAK_ROUNDS sets how many
// (200 by default).
#include <cstdlib>
#include <random>

#include "e2e_fixture.h"

namespace {

class Soak : public EndToEnd {};

TEST_F(Soak, RoundTripsStayByteExact)
{
    const char *rounds_text = std::getenv("CARDLINE_SOAK_ROUNDS");
    // A value that does not start with a number gives 0 rounds.
    int rounds = rounds_text ? std::atoi(rounds_text) : 200;
    // The fixed seed repeats the same sizes and contents on each run with the same standard
    // library, so a failing round can be reproduced.
    std::mt19937 gen(2026);
    std::uniform_int_distribution<std::size_t> size_of(0, 100 * 1024);
    auto emulator = std::make_unique<Emulator>(dir / "card", p.port_link(1));
    ASSERT_FALSE(emulator->slave().empty());
    std::size_t moved = 0;
    for (int i = 0; i < rounds; i++) {
        // Round 0 is fixed at an empty file, a size the random draw would hardly ever hit.
        std::size_t size = i == 0 ? 0 : size_of(gen);
        std::string data = random_bytes(size, static_cast<unsigned>(gen()));
        write_file(dir / "work/up.bin", data);
        ProcessResult up = tool("pushcard", {"1", "460800", "up.bin", "/docs/soak.bin"});
        ASSERT_EQ(up.status, 0) << "round " << i << ": " << up.out << up.err;
        ProcessResult down = tool("pullcard", {"1", "460800", "/docs/soak.bin", "down.bin"});
        ASSERT_EQ(down.status, 0) << "round " << i << ": " << down.out << down.err;
        // The card's copy is checked as well as the one pulled back, since damage done by the push
        // and undone by the pull would otherwise go unnoticed.
        ASSERT_TRUE(same_bytes(read_file(dir / "card/docs/soak.bin"), data)) << "round " << i;
        ASSERT_TRUE(same_bytes(read_file(dir / "work/down.bin"), data)) << "round " << i;
        // Counted twice, once for each direction.
        moved += 2 * size;
    }
    RecordProperty("bytes_moved", std::to_string(moved));
    std::printf("%d round trips, %zu bytes moved\n", rounds, moved);
}

} // namespace
