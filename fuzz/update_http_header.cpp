// Fuzzes the update task's HTTP reply header reader over the reply as it grows read by read:
// the first byte sets the read size, the rest is the reply. Once the header is judged done it
// stays done with the same body offset, and the offset never lies beyond what was received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "update/update_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t step = data[0] % 64 + 1;
    const char* reply = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    size_t done_at = 0;
    for (size_t have = 0;; have = have + step < length ? have + step : length) {
        // An exact copy of what has arrived, so a read past it is caught.
        std::vector<char> received(reply, reply + have);
        size_t body = 0;
        int state = update_http_header(received.data(), received.size(), &body);
        if (state == UPDATE_HEADER_DONE) {
            if (body > have || body < 12) abort();
            if (done_at != 0 && body != done_at) abort();
            done_at = body;
        } else if (done_at != 0) {
            abort(); // a header once done cannot be undone by more bytes
        } else if (state == UPDATE_HEADER_REFUSED) {
            break; // the update task stops reading here
        }
        if (have == length) break;
    }
    return 0;
}
