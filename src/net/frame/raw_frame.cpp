/*
 * Builds outgoing Ethernet frames as gather lists inside 256-aligned RawFrame objects and gives
 * tasks such a frame through the kernel's context provider. Payload goes in first with
 * add_fragment, then set_header appends the Ethernet header and marks the frame pending, and sent
 * signals the owner and ends the cycle. Since sent leaves the fragments in place, reset has to run
 * before the next frame is built. The own MAC address and the block flag are shared by all frames.
 */
#include "net/frame/raw_frame.h"
#include "kernel/kernel.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uintptr_t FRAME_ALIGN = 256;
constexpr uint8_t SNAP_HEADER[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x37, 0x81};

bool g_frames_blocked = false;
uint8_t g_own_mac[6] = {};

} // namespace

RawFrame::RawFrame(void* raw_allocation) : raw(raw_allocation) {
    memset(addr_template, 0xFF, sizeof addr_template);
    memcpy(snap_template, SNAP_HEADER, sizeof snap_template);
    reset();
}

void RawFrame::reset() {
    // The task that calls reset becomes the owner and so the one that sent signals.
    owner = task_current_id();
    fragment_count = 0;
    length = 0;
    pending = false;
}

bool RawFrame::add_fragment(const void* data, size_t size) {
    if (fragment_count >= RAW_FRAME_FRAGMENTS) return false;
    fragments[fragment_count++] = FrameFragment{static_cast<const uint8_t*>(data), size};
    length += size;
    return true;
}

void RawFrame::set_header(const uint8_t* destination, uint16_t type_or_length) {
    // Returns silently, without marking the frame pending, when there is no payload or no free
    // slot; at most 15 payload fragments leave room for the header.
    if (fragment_count < 1 || fragment_count >= RAW_FRAME_FRAGMENTS || g_frames_blocked) return;
    // A value below 1536 is replaced by the payload length: 0 with 46 payload bytes gives 46 (00
    // 2E), while 0x0806 is kept as a type.
    uint16_t field = type_or_length < ETH_MIN_TYPE ? static_cast<uint16_t>(length) : type_or_length;
    memcpy(eth_header, destination, 6);
    memcpy(eth_header + 6, g_own_mac, 6);
    eth_header[12] = static_cast<uint8_t>(field >> 8);
    eth_header[13] = static_cast<uint8_t>(field & 0xFF);
    fragments[fragment_count++] = FrameFragment{eth_header, ETH_HEADER_LEN};
    pending = true;
}

void RawFrame::sent() {
    task_signal(owner, EV_FRAME_SENT);
    pending = false;
}

RawFrame* raw_frame_alloc(size_t size) {
    if (size < sizeof(RawFrame)) size = sizeof(RawFrame);
    void* raw = malloc(size + FRAME_ALIGN);
    if (!raw) return nullptr;
    // Rounds up to a multiple of 256: 0x1010 becomes 0x1100. This skips at most 255 bytes, which
    // the extra FRAME_ALIGN bytes cover.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + FRAME_ALIGN - 1) & ~(FRAME_ALIGN - 1);
    return new (reinterpret_cast<void*>(aligned)) RawFrame(raw);
}

void raw_frame_free(RawFrame* frame) {
    if (!frame) return;
    // The malloc address is stored in the object itself, so it is read before the destructor runs;
    // free needs it, not the aligned address.
    void* raw = frame->raw;
    frame->~RawFrame();
    free(raw);
}

void net_block_frames() {
    g_frames_blocked = true;
}
void net_unblock_frames() {
    g_frames_blocked = false;
}

bool mac_equal(const uint8_t* a, const uint8_t* b) {
    return memcmp(a, b, 6) == 0;
}

void raw_set_own_mac(const uint8_t* mac) {
    memcpy(g_own_mac, mac, sizeof g_own_mac);
}
const uint8_t* raw_own_mac() {
    return g_own_mac;
}

namespace {

void* create_task_frame(int task_id) {
    RawFrame* frame = raw_frame_alloc(sizeof(RawFrame));
    if (frame) frame->owner = task_id; // the frame belongs to the new task, not to its creator
    return frame;
}

void destroy_task_frame(void* frame) {
    raw_frame_free(static_cast<RawFrame*>(frame));
}

} // namespace

TaskContextProvider* raw_frame_task_frames() {
    static TaskContextProvider frames{.create = create_task_frame, .destroy = destroy_task_frame};
    return &frames;
}

RawFrame* task_raw_frame(int id) {
    return static_cast<RawFrame*>(task_context(id));
}
