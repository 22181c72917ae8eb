#include <chrono>

#include "answer_header.h"
#include "rs232.h"
#include "sdproto.h"

static int answer_status = SD_NO_STATUS;

int SDanswerStatus(void) { return answer_status; }

void set_answer_status(int status) { answer_status = status; }

// Each empty ReceiveByte has already waited one read timeout, so this loop
// sleeps in the port; a failed port ends it at once instead of spinning.
int rx_wait(int index)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        int byte = ReceiveByte(index);
        if (byte >= 0)
            return byte;
        if (ComportFailed(index)) {
            answer_status = SD_LINE_DOWN;
            return -1;
        }
        if (Clock::now() - start >= std::chrono::milliseconds(answer_timeout)) {
            answer_status = SD_SILENT;
            return -1;
        }
    }
}
