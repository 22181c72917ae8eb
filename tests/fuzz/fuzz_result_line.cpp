// SPDX-License-Identifier: MIT
// SDoutputResultLine on any bytes: the result follows the entry rules, the
// payload is printed unchanged with one line end, and exactly the header and
// payload are taken from the line; a line beyond SD_LINE_MAX is garbled
// before a byte of it is printed or taken.
#include "answer_model.h"
#include "fuzz_support.h"

static int expected_result(int status, const std::uint8_t *payload, std::size_t count)
{
    if (count == 1)
        return -1;
    if (status == 2)
        return 1;
    for (std::size_t i = 0; i < count && i < 8; i++)
        if (payload[i] != ' ')
            return 0;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    script_line(data, size);
    int result = 0;
    std::string printed = caught_stdout([&] { result = SDoutputResultLine(); });
    ModelHeader h = model_header(data, size);
    if (!h.complete) {
        CHECK(SDanswerStatus() == END_LINE_LOST && result == -1 && consumed(size) == size);
        return 0;
    }
    if (h.status == 0) {
        CHECK(result == -1 && printed.empty() && consumed(size) == h.length);
        return 0;
    }
    if (h.count > SD_LINE_MAX) {
        CHECK(SDanswerStatus() == END_GARBLED && result == -1 && printed.empty() &&
              consumed(size) == h.length);
        return 0;
    }
    std::string prefix = h.status == 2 ? "\nERROR \n" : "";
    if (h.length + static_cast<std::size_t>(h.count) > size) {
        CHECK(SDanswerStatus() == END_LINE_LOST && result == -1 && consumed(size) == size);
        CHECK(printed ==
              prefix +
                  std::string(reinterpret_cast<const char *>(data) + h.length, size - h.length) +
                  "\n");
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(h.count);
    const std::uint8_t *payload = data + h.length;
    CHECK(result == expected_result(h.status, payload, count));
    CHECK(printed == prefix + std::string(reinterpret_cast<const char *>(payload), count) + "\n");
    CHECK(consumed(size) == h.length + count);
    return 0;
}
