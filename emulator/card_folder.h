// SPDX-License-Identifier: MIT
// A local folder served as the card.  Every path is resolved inside it one
// component at a time without following symbolic links, so no card path can
// reach a file outside the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fd.h"
#include "result.h"

namespace cardemu {

struct Entry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};

// An open descriptor, or the card server's error text.
using Opened = Result<Fd>;

class CardFolder {
public:
    // The folder at root, opened.
    static Result<CardFolder> open(const std::string &root);

    Opened open_for_reading(const std::string &card_path) const;
    Opened open_for_writing(const std::string &card_path) const;

    // The entries of a card folder, sorted by name.
    Result<std::vector<Entry>> list(const std::string &card_path) const;

private:
    // Opens the folder that holds the last component of card_path and
    // returns that component in *name ("" when the path names the root).
    Opened open_parent(const std::string &card_path, std::string *name) const;

    // Opens the plain file at card_path with flags (O_NOFOLLOW added).
    Opened open_file(const std::string &card_path, int flags) const;

    Fd root_;
};

} // namespace cardemu
