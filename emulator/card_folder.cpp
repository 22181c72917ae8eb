// SPDX-License-Identifier: MIT
#include "card_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cardemu {

namespace {

// Resolves card paths against an opened root folder, then opens or lists what they name.
// open_parent splits and checks the path, walks down one descriptor at a time, and hands back the
// folder holding the last component together with that component's name. open_file and list then
// open the name relative to that folder, so both rely on the same checks. Failures travel back as
// short texts in the result's error, made from errno by folder_error and file_error.
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= allows one last pass with start at the end of the text, which yields an empty part
    // and is dropped. "/a//b/" splits into "", "a", "", "b", "" and returns just a and b.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Opening a symbolic link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR or ELOOP, so both
// get the same text.
std::string folder_error(int err)
{
    switch (err) {
    case ENOENT: return "no such folder";
    case ENOTDIR:
    case ELOOP: return "not a folder";
    case EACCES: return "access denied";
    default: return "cannot open folder";
    }
}

std::string file_error(int err)
{
    switch (err) {
    case ENOENT: return "no such file";
    case EISDIR: return "is a folder";
    case ELOOP: return "links are not served";
    case EACCES:
    case EPERM: return "access denied";
    case ENOSPC: return "card full";
    default: return "cannot open file";
    }
}

Opened failed(std::string error) { return Opened{Fd{}, std::move(error)}; }

// A name a FAT card cannot hold: control bytes and \ : * ? " < > |.  The
// device refuses it, so the emulator does too.
bool fat_forbidden(const std::string &part)
{
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 names, do not turn
    // negative and count as control bytes. A zero byte is caught by the first test, before strchr
    // could match its own terminator.
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F || std::strchr("\\:*?\"<>|", c) != nullptr)
            return true;
    return false;
}

} // namespace

Result<CardFolder> CardFolder::open(const std::string &root)
{
    Result<CardFolder> card;
    card.value.root_ = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!card.value.root_.valid())
        card.error = root + ": " + std::strerror(errno);
    return card;
}

Opened CardFolder::open_parent(const std::string &card_path, std::string *name) const
{
    // The system calls take C strings, which end at the first NUL, so the name opened would be
    // shorter than the name checked.
    if (card_path.find('\0') != std::string::npos)
        return failed("bad path");
    std::vector<std::string> parts = components(card_path);
    // Every component is checked before anything is opened. ".." is refused even where it would
    // stay inside, as in "a/../b".
    for (const std::string &part : parts) {
        if (part == "..")
            return failed("path leaves the card");
        if (fat_forbidden(part))
            return failed("bad path");
    }
    name->clear();
    if (!parts.empty()) {
        *name = parts.back();
        parts.pop_back();
    }
    // Opening "." anew gives the caller a descriptor of its own to close. Unlike a dup of root_,
    // it has its own read position, so each listing of the root starts at the first entry.
    Fd folder(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // O_NOFOLLOW guards just the last component of a path, so each level gets its own openat; a
    // longer path in one call would follow links in the middle.
    for (const std::string &part : parts) {
        Fd next(
            ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return failed(folder_error(errno));
        folder = std::move(next);
    }
    // Reached with an invalid folder only when there was nothing to walk, since openat in the loop
    // would have failed too; errno is then still the one from opening the root.
    if (!folder.valid())
        return failed(folder_error(errno));
    return Opened{std::move(folder), {}};
}

Opened CardFolder::open_file(const std::string &card_path, int flags) const
{
    std::string name;
    Opened parent = open_parent(card_path, &name);
    if (!parent.ok())
        return parent;
    if (name.empty())
        return failed("no file name");
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no other end; the type checks
    // below then turn away what is not a plain file. The mode 0644 counts only when flags hold
    // O_CREAT.
    Fd file(::openat(parent.value.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     0644));
    if (!file.valid())
        return failed(file_error(errno));
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return failed("cannot open file");
    // A folder opens without error for reading, so EISDIR covers writing alone and this check
    // covers the rest.
    if (S_ISDIR(st.st_mode))
        return failed("is a folder");
    if (!S_ISREG(st.st_mode))
        return failed("not a file");
    return Opened{std::move(file), {}};
}

Opened CardFolder::open_for_reading(const std::string &card_path) const
{
    return open_file(card_path, O_RDONLY);
}

Opened CardFolder::open_for_writing(const std::string &card_path) const
{
    // Truncated only once it is known to be a plain file.
    Opened opened = open_file(card_path, O_WRONLY | O_CREAT);
    if (opened.value.valid() && ::ftruncate(opened.value.get(), 0) != 0)
        return failed(file_error(errno));
    return opened;
}

Result<std::vector<Entry>> CardFolder::list(const std::string &card_path) const
{
    std::string name;
    Opened parent = open_parent(card_path, &name);
    if (!parent.ok())
        return {{}, parent.error};
    // An empty name means the root itself, whose descriptor passes from parent to folder.
    // Otherwise parent stays open until the function returns.
    Fd folder(name.empty() ? parent.value.release()
                           : ::openat(parent.value.get(), name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return {{}, folder_error(errno)};
    DIR *dir = ::fdopendir(folder.get());
    if (dir == nullptr)
        return {{}, "cannot list folder"};
    folder.release(); // closedir closes it
    std::vector<Entry> entries;
    while (struct dirent *d = ::readdir(dir)) {
        std::string entry_name = d->d_name;
        if (entry_name == "." || entry_name == "..")
            continue;
        struct stat st;
        // An entry whose details cannot be read, for example one removed since readdir returned
        // it, is left out and the listing goes on.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            continue; // never served, so never listed
        entries.push_back(
            {entry_name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)});
    }
    ::closedir(dir);
    // The order is by byte value, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return {std::move(entries), {}};
}

} // namespace cardemu
