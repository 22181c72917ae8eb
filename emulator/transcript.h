// SPDX-License-Identifier: MIT
// The transcript of --log: requests as they arrived, answers as they were
// sent, injected faults.
#pragma once

#include <cstdio>
#include <string>

namespace cardemu {

class Transcript {
public:
    bool open(const std::string &path)
    {
        if (path.empty())
            return true;
        file_ = std::fopen(path.c_str(), "w");
        if (file_ != nullptr)
            std::setvbuf(file_, nullptr, _IOLBF, 0);
        return file_ != nullptr;
    }
    ~Transcript()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    void line(char mark, const std::string &text)
    {
        if (file_ != nullptr)
            std::fprintf(file_, "%c %s\n", mark, text.c_str());
    }

private:
    std::FILE *file_ = nullptr;
};

} // namespace cardemu
