// Feeding a firmware image from a Stream into the flash partition, and the request/reply
// step of the update task's FTP dialogue.
#include "core/flash/flash.h"
#include "core/kernel/kernel.h"
#include "core/net/net.h"

#include <algorithm>

namespace {

constexpr int kAfterActionNone = 4;
constexpr int kImageOpenFlags = 0x62;
constexpr int kReplyTimeout = 1000;

// Marks `n` bytes of the stream's current chunk as read.
void consume(Stream* st, size_t n) {
    // Pointer, remaining length and running total move together; body accounting relies on
    // consumed matching what was taken from the chunk.
    st->chunk.data += n;
    st->chunk.length -= static_cast<intptr_t>(n);
    st->consumed += static_cast<int32_t>(n);
}

} // namespace

// An accepted image leaves g_update_state at UPDATE_RUNNING on return, so further calls get
// FW_BUSY until other code changes it. A refused image puts both states back to idle, and a
// partition that cannot be opened marks both as failed.
int fw_update_from_stream(Stream* st, int* after_action, int length, int flag) {
    if (g_update_state == UPDATE_RUNNING) return FW_BUSY;
    g_update_state = UPDATE_RUNNING;
    g_flash_write_state = FLASH_RECEIVING;
    if (after_action) *after_action = kAfterActionNone;
    int handle = partition_open(kImageOpenFlags);
    if (handle < 0) {
        g_update_state = UPDATE_FAILED;
        g_flash_write_state = FLASH_FAILED;
        return FW_HELD;
    }
    // A length of zero or less means that the image runs until the stream gives no more data.
    bool limited = length > 0;
    size_t remaining = limited ? static_cast<size_t>(length) : 0;
    int chunks = 0;
    Buffer chunk;
    bool have = stream_peek(st, &chunk, 0);
    while (have && fw_image_status() == 0) {
        size_t n = static_cast<size_t>(chunk.length);
        if (limited) n = std::min(n, remaining); // a known length stops reading there
        partition_write(handle, chunk.data, n, 0);
        consume(st, n);
        if (limited) {
            remaining -= n;
            // Leaving here avoids asking the stream for data beyond the image. With length 1500
            // and chunks of 1000, the second pass writes 500 bytes and leaves the other 500
            // unread.
            if (remaining == 0) break;
        }
        // Every tenth chunk gives other tasks a turn during a long transfer.
        if (++chunks % 10 == 0) task_yield();
        have = stream_take_chunk(st, &chunk, 0);
    }
    partition_close(handle);
    // The verdict is read after partition_close, because closing is what ends the firmware
    // receive.
    int result = fw_image_status() == 0 ? FW_ACCEPTED : FW_REFUSED;
    if (result == FW_REFUSED) {
        g_update_state = UPDATE_IDLE;
        g_flash_write_state = FLASH_IDLE;
    }
    return result;
}

int http_request_reply(Socket* socket, const char* text, size_t length, Buffer* reply,
                       int first_code, int second_code) {
    // A partial send counts as failure, and no reply is awaited then. Both expected codes count as
    // success and the one received is returned, so the caller can tell them apart.
    if (sock_write_all(socket, text, length, 1) != static_cast<int>(length)) return -1;
    int code = stream_read_reply_code(socket, reply, kReplyTimeout, nullptr);
    return (code == first_code || code == second_code) ? code : -1;
}
