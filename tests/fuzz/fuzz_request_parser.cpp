// SPDX-License-Identifier: MIT
// The emulator's request parser and card server on any bytes: requests stay
// within their limits, put-data blocks carry exactly their count, and no
// request reaches outside the card folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "card_server.h"
#include "fuzz_check.h"
#include "request_parser.h"

namespace fs = std::filesystem;

namespace {

// Feeds the input byte by byte to a request parser and hands each finished request to a card
// server, checking the request before and the encoded answer after. The scratch folder lasts for
// the whole process, so what one input leaves there meets the next; parser and server start anew.
struct Scratch {
    Scratch()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/cardline-fuzz-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "card/sub");
        fs::create_directories(root / "outside");
        fs::create_symlink(root / "outside", root / "card/out");
    }
    ~Scratch()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

Scratch scratch;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    cardemu::CardFolder card = cardemu::CardFolder::open((scratch.root / "card").string()).value;
    cardemu::CardServer server(card);
    cardemu::RequestParser parser;
    for (std::size_t i = 0; i < size; i++) {
        auto request = parser.feed(data[i]);
        if (!request)
            continue;
        CHECK(!request->raw.empty() && request->raw[0] == 'A');
        CHECK(request->argument.size() <= cardemu::kMaxArgument);
        CHECK(request->data.size() <= cardemu::kMaxSwallow);
        if (request->command == 'P' && request->error.empty()) {
            auto count = cardemu::parse_count(request->argument);
            CHECK(count && *count == request->data.size() && *count <= cardemu::kMaxBlock);
        }
        cardemu::Answer answer = server.handle(*request);
        std::string bytes = cardemu::encode(answer);
        CHECK(bytes.size() >= 4 && bytes.compare(0, 2, answer.ok ? "OK" : "ER") == 0);
    }
    // A request that created something through the link card/out would leave an entry here.
    CHECK(fs::is_empty(scratch.root / "outside"));
    return 0;
}
