// SPDX-License-Identifier: MIT
// An independent reading of the answer header grammar, that the fuzz targets
// hold the readers to.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModelHeader {
    bool complete = false;  // the header's CR arrived
    int status = 0;         // 0 none, 1 OK, 2 ER (the last pair before the CR)
    long long count = 0;    // held at kCountCap
    std::size_t length = 0; // header bytes, CR included
};

inline constexpr long long kCountCap = 1LL << 40;

inline ModelHeader model_header(const std::uint8_t *data, std::size_t size)
{
    ModelHeader h;
    long long count = -1;
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t b = data[i++];
        if (b == 'E' || b == 'O') {
            if (i == size)
                return h;
            std::uint8_t partner = data[i++];
            if (b == 'E' && partner == 'R') {
                h.status = 2;
                count = 0;
            } else if (b == 'O' && partner == 'K') {
                h.status = 1;
                count = 0;
            }
        } else if (b == '\r') {
            h.complete = true;
            h.length = i;
            h.count = count < 0 ? 0 : count;
            return h;
        } else if (b >= '0' && b <= '9' && count >= 0) {
            count = count * 10 + (b - '0');
            if (count > kCountCap)
                count = kCountCap;
        }
    }
    return h;
}
