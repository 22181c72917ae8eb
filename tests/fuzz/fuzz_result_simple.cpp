// SPDX-License-Identifier: MIT
// getResultSimple on any bytes: nothing written past buffer (the sanitizer
// sees that), the result agrees with the status and count, and exactly the
// header and payload are taken from the line.
#include <cstring>

#include "answer_model.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    script_line(data, size);
    int result = 0;
    std::string printed = caught_stdout([&] { result = getResultSimple(); });
    ModelHeader h = model_header(data, size);
    int status = SDanswerStatus();
    if (!h.complete) {
        CHECK(status == END_LINE_LOST && result == 0 && consumed(size) == size);
        return 0;
    }
    CHECK(printed == (h.status == 2 ? "\nERROR \n" : ""));
    if (h.status == 0) {
        CHECK(status == END_GARBLED && result == 0 && buffer[0] == 0);
        CHECK(consumed(size) == h.length);
        return 0;
    }
    if (h.count > SD_PAYLOAD_MAX) {
        CHECK(status == END_TOO_LONG && result == 0 && consumed(size) == h.length);
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(h.count);
    if (h.length + count > size) {
        CHECK(status == END_LINE_LOST && result == 0 && consumed(size) == size);
        return 0;
    }
    CHECK(status == (h.status == 1 ? END_ANSWERED : END_REFUSED));
    CHECK(result == (h.status == 1 ? 1 : -1) * static_cast<int>(count));
    CHECK(std::memcmp(buffer, data + h.length, count) == 0 && buffer[count] == 0);
    CHECK(consumed(size) == h.length + count);
    return 0;
}
