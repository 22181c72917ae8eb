// SPDX-License-Identifier: MIT
// The programs keep a record per port of what the last run left the device
// owing, in $XDG_RUNTIME_DIR/cardline.  Each test points that at a scratch
// folder of its own for its life, so that no test meets what another left.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.h"

class RecordFolder {
public:
    RecordFolder()
    {
        if (const char *found = std::getenv("XDG_RUNTIME_DIR"))
            before_ = found;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~RecordFolder()
    {
        if (before_)
            ::setenv("XDG_RUNTIME_DIR", before_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    RecordFolder(const RecordFolder &) = delete;
    RecordFolder &operator=(const RecordFolder &) = delete;

    // The folder the records are in, and the record of a port by its name.
    std::string folder() const { return dir_ / "cardline"; }
    std::string record(const std::string &port_name) const
    {
        return folder() + "/port-" + port_name;
    }
    const std::string &runtime_dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> before_;
};
