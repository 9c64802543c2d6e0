/*
 * Keeps fixed-size frame buffers, cut from one block, in a single ring that holds received buffers
 * from `read` on and free ones from `write` on. raw_ring_take turns the next free buffer into a
 * received one, raw_dequeue hands out the oldest received one, and frame_pool_put brings it back
 * behind the free ones. Until raw_pool_init has succeeded there is nothing to take and nothing can
 * be put back.
 */
#include "net/frame/frame_pool.h"

#include <cstdlib>

namespace {

constexpr size_t POOL_BYTES = 128 * 1024;

struct FramePool {
    uint8_t* memory = nullptr;
    uint8_t* ring[FRAME_RING_SLOTS] = {};
    unsigned write = 0; // next free buffer to receive into
    unsigned read = 0;  // next received buffer
    int free_count = 0;
    int received = 0;
    uint8_t* reserve[FRAME_RESERVE_BUFFERS] = {};
    FramePoolStats stats{};

    ~FramePool() { ::free(memory); }
};

FramePool g_pool;

unsigned ring_index(unsigned index) {
    return index % FRAME_RING_SLOTS;
}

void sample_free_count() {
    FramePoolStats& s = g_pool.stats;
    // The first sample sets both limits, as their zero start would otherwise stick as the minimum.
    if (s.samples == 0 || g_pool.free_count < s.min_free) s.min_free = g_pool.free_count;
    if (s.samples == 0 || g_pool.free_count > s.max_free) s.max_free = g_pool.free_count;
    s.sum_free += g_pool.free_count;
    ++s.samples;
}

bool in_pool(uintptr_t address) {
    auto base = reinterpret_cast<uintptr_t>(g_pool.memory);
    return g_pool.memory && address >= base && address < base + POOL_BYTES;
}

// A buffer already among the free ones is not put twice.
bool is_free(const uint8_t* buffer) {
    for (int i = 0; i < g_pool.free_count; ++i)
        if (g_pool.ring[ring_index(g_pool.write + i)] == buffer) return true;
    return false;
}

} // namespace

bool raw_pool_init() {
    ::free(g_pool.memory);
    // The assigned temporary holds a null pointer, so its destructor frees nothing.
    g_pool = FramePool{};
    // Alignment to the buffer size is what lets frame_pool_put find a buffer's start by masking.
    g_pool.memory = static_cast<uint8_t*>(aligned_alloc(FRAME_BUFFER_SIZE, POOL_BYTES));
    if (!g_pool.memory) return false;
    for (int i = 0; i < FRAME_RING_BUFFERS; ++i)
        g_pool.ring[i] = g_pool.memory + i * FRAME_BUFFER_SIZE;
    // These lie behind the ring's buffers and start outside the ring.
    for (int i = 0; i < FRAME_RESERVE_BUFFERS; ++i)
        g_pool.reserve[i] = g_pool.memory + (FRAME_RING_BUFFERS + i) * FRAME_BUFFER_SIZE;
    g_pool.free_count = FRAME_RING_BUFFERS;
    return true;
}

uint8_t* frame_pool_put(const void* pointer) {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    if (!in_pool(address)) return nullptr;
    // Any pointer into a buffer will do: with 2048-byte buffers, offset 5000 gives 4096.
    auto* buffer = reinterpret_cast<uint8_t*>(address & ~(uintptr_t{FRAME_BUFFER_SIZE} - 1));
    if (is_free(buffer)) return buffer;
    // Free and received buffers share the slots, so one more would overwrite a received entry.
    if (g_pool.free_count + g_pool.received >= FRAME_RING_SLOTS) return nullptr;
    g_pool.ring[ring_index(g_pool.write + g_pool.free_count)] = buffer;
    ++g_pool.free_count;
    return buffer;
}

uint8_t* raw_ring_take() {
    if (g_pool.free_count == 0) return nullptr;
    uint8_t* buffer = g_pool.ring[g_pool.write];
    g_pool.write = ring_index(g_pool.write + 1);
    --g_pool.free_count;
    ++g_pool.received;
    sample_free_count();
    return buffer;
}

uint8_t* raw_dequeue() {
    if (g_pool.received == 0) return nullptr;
    uint8_t* buffer = g_pool.ring[g_pool.read];
    g_pool.read = ring_index(g_pool.read + 1);
    --g_pool.received;
    return buffer;
}

int raw_pool_free_count() {
    return g_pool.free_count;
}

FramePoolStats raw_pool_stats() {
    return g_pool.stats;
}
