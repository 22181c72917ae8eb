// SPDX-License-Identifier: MIT
// The programs keep a record per device of what the last run left it
// owing; their test builds keep it in $CARDLINE_TEST_RECORDS/cardline.
// Each test points that at a scratch folder of its own for its life, so that
// no test meets what another left.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.h"

class RecordFolder {
public:
    RecordFolder()
    {
        if (const char *found = std::getenv("CARDLINE_TEST_RECORDS"))
            before_ = found;
        ::setenv("CARDLINE_TEST_RECORDS", dir_.path().c_str(), 1);
    }
    ~RecordFolder()
    {
        if (before_)
            ::setenv("CARDLINE_TEST_RECORDS", before_->c_str(), 1);
        else
            ::unsetenv("CARDLINE_TEST_RECORDS");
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
