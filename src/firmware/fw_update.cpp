// Feeding a firmware image from a Stream into the flash partition, and the request/reply
// step of the update task's FTP dialogue.
#include "firmware/firmware_receive.h"
#include "firmware/firmware.h"
#include "kernel/kernel.h"
#include "io/net.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kAfterActionNone = 4;
constexpr int kImageOpenFlags = 0x62;
constexpr int kReplyTimeout = 1000;

int g_feeder = -1;        // the task feeding an image, -1 when none
bool g_cancelled = false; // a restart asked the feeding task to stop

// Marks `n` bytes of the stream's current chunk as read.
void consume(Stream* st, size_t n) {
    st->chunk.data += n;
    st->chunk.length -= static_cast<intptr_t>(n);
    st->consumed += static_cast<decltype(st->consumed)>(n);
}

// A sender that brings fewer than FW_STALL_BYTES within FW_STALL_TICKS (silent or trickling)
// ends the image: the flash partition is never held longer than that by a stuck peer.
struct ProgressGuard {
    Ticks deadline;
    uint64_t mark = 0; // bytes fed when the deadline last moved

    explicit ProgressGuard(Ticks now) : deadline(now + FW_STALL_TICKS) {}
    void fed(uint64_t total, Ticks now) {
        if (total - mark < FW_STALL_BYTES) return;
        mark = total;
        deadline = now + FW_STALL_TICKS;
    }
    bool stalled(Ticks now) const { return now >= deadline; }
    // The next refill waits no longer than the deadline, nor than the caller's own time-out.
    int32_t read_timeout(Ticks now, int32_t own) const {
        Ticks left = std::max<Ticks>(deadline - now, 1);
        if (own > 0 && own < left) return own;
        return static_cast<int32_t>(left);
    }
};

// The next chunk of input; false at its end and when caller events (a cancel) interrupted
// the refill. (stream_take_chunk would refill once more and wait on past the events.)
bool next_chunk(Stream* st, Buffer* chunk) {
    if (st->ended || !stream_refill(st)) return false;
    if (st->chunk.length <= 0 && st->events) return false;
    return stream_peek(st, chunk, 0);
}

// Hands the stream's chunks to the partition until the end of input, the known length, a
// refusal, a cancel or a stall; the bytes fed.
uint64_t feed_chunks(Stream* st, int handle, int64_t length, ProgressGuard& guard) {
    const int32_t own_timeout = st->read_timeout;
    bool limited = length > 0;
    uint64_t remaining = limited ? static_cast<uint64_t>(length) : 0;
    uint64_t fed = 0;
    int chunks = 0;
    Buffer chunk;
    st->read_timeout = guard.read_timeout(clock_ticks(), own_timeout);
    bool have = stream_peek(st, &chunk, 0);
    while (have && fw_image_status() == 0 && !g_cancelled) {
        size_t n = static_cast<size_t>(chunk.length);
        if (limited) n = static_cast<size_t>(std::min<uint64_t>(n, remaining)); // stop there
        partition_write(handle, chunk.data, n, 0);
        consume(st, n);
        fed += n;
        guard.fed(fed, clock_ticks());
        if (limited) {
            remaining -= n;
            if (remaining == 0) break;
        }
        if (++chunks % 10 == 0) task_yield();
        if (g_cancelled || guard.stalled(clock_ticks())) break;
        st->read_timeout = guard.read_timeout(clock_ticks(), own_timeout);
        have = next_chunk(st, &chunk);
    }
    st->read_timeout = own_timeout;
    return fed;
}

// Says why an image ended before its input did; a cancelled image is refused.
void report_early_end(uint64_t fed, bool complete, const ProgressGuard& guard) {
    if (g_cancelled) {
        fprintf(stderr, "fw_update: image download ended for the restart after %llu bytes\n",
                static_cast<unsigned long long>(fed));
        fw_receive_abort();
    } else if (!complete && fw_image_status() == 0 && guard.stalled(clock_ticks())) {
        fprintf(stderr,
                "fw_update: image download stalled (under %u bytes in %d s), ended after %llu "
                "bytes\n",
                static_cast<unsigned>(FW_STALL_BYTES),
                static_cast<int>(FW_STALL_TICKS / TICKS_PER_SECOND),
                static_cast<unsigned long long>(fed));
    }
}

} // namespace

int fw_update_from_stream(Stream* st, int* after_action, int64_t length, int flag) {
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
    // A cancel (fw_update_cancel) interrupts the feeding task's reads with its own event.
    g_feeder = task_current_id();
    g_cancelled = false;
    const uint32_t own_mask = st->event_mask;
    st->event_mask |= EV_FW_CANCEL;
    ProgressGuard guard(clock_ticks());
    uint64_t fed = feed_chunks(st, handle, length, guard);
    report_early_end(fed, length > 0 && fed == static_cast<uint64_t>(length), guard);
    st->event_mask = own_mask;
    if (g_feeder >= 0) task_take_events(EV_FW_CANCEL);
    g_feeder = -1;
    g_cancelled = false;

    partition_close(handle);
    int result = fw_image_status() == 0 ? FW_ACCEPTED : FW_REFUSED;
    if (result == FW_REFUSED) {
        g_update_state = UPDATE_IDLE;
        g_flash_write_state = FLASH_IDLE;
    }
    return result;
}

void fw_update_cancel() {
    if (g_feeder < 0) return;
    g_cancelled = true;
    if (g_feeder != task_current_id()) task_signal(g_feeder, EV_FW_CANCEL);
}

int http_request_reply(Socket* socket, const char* text, size_t length, Buffer* reply,
                       int first_code, int second_code) {
    if (sock_write_all(socket, text, length, 1) != static_cast<int>(length)) return -1;
    int code = stream_read_reply_code(socket, reply, kReplyTimeout, nullptr);
    return (code == first_code || code == second_code) ? code : -1;
}
