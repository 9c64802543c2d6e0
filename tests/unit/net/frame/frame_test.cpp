/*
 * Exercises the pool of raw frame buffers, the raw Ethernet frame and the frames that tasks own.
 * The pool tests take buffers from the ring, drain the queue that taking fills, and give buffers
 * back through pointers into them. The frame tests add payload fragments first and then call
 * set_header, which appends the Ethernet header as the last fragment and marks the frame pending
 * until sent(). Blocking is state shared by all frames, so the fixture lifts it around each test.
 * The last test follows task frames from creation to task end under a fake clock.
 */
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel_clock.h"
#include "net/frame/frame_pool.h"
#include "net/frame/netif_stats.h"
#include "net/frame/raw_frame.h"

#include <cstring>

namespace {

TEST(FramePool, PutWithAnyPointerIntoABufferReturnsThatBuffer) {
    ASSERT_TRUE(raw_pool_init());
    EXPECT_EQ(raw_pool_free_count(), FRAME_RING_BUFFERS);
    for (size_t offset : {size_t{0}, size_t{1}, FRAME_DATA_OFFSET, size_t{1000}, size_t{2047}}) {
        SCOPED_TRACE(offset);
        uint8_t* buffer = raw_ring_take();
        ASSERT_NE(buffer, nullptr);
        // This alignment is what lets the start of a buffer be worked out from a pointer into its
        // middle.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % FRAME_BUFFER_SIZE, 0u);
        EXPECT_EQ(raw_pool_free_count(), FRAME_RING_BUFFERS - 1);
        // Taking a buffer also queues it, so raw_dequeue hands the same one out exactly once.
        // Draining the queue here leaves it empty for the next offset.
        EXPECT_EQ(raw_dequeue(), buffer);
        EXPECT_EQ(raw_dequeue(), nullptr);
        EXPECT_EQ(frame_pool_put(buffer + offset), buffer);
        EXPECT_EQ(raw_pool_free_count(), FRAME_RING_BUFFERS);
    }
}

TEST(FramePool, RingRunsDryAndRefusesForeignOrDoublePuts) {
    ASSERT_TRUE(raw_pool_init());
    uint8_t* taken[FRAME_RING_BUFFERS];
    for (auto& b : taken)
        ASSERT_NE(b = raw_ring_take(), nullptr);
    EXPECT_EQ(raw_ring_take(), nullptr);
    EXPECT_EQ(raw_pool_stats().min_free, 0);
    for (uint8_t* b : taken)
        EXPECT_EQ(raw_dequeue(), b); // first in, first out

    uint8_t outside[16];
    // A stack address lies in no pool buffer and is refused with null.
    EXPECT_EQ(frame_pool_put(outside), nullptr);
    EXPECT_EQ(frame_pool_put(taken[5] + 9), taken[5]);
    EXPECT_EQ(frame_pool_put(taken[5] + 10), taken[5]); // already free: counted once
    // Three puts bring back one buffer. Counting the second put of taken[5] would let the ring
    // hand the same buffer to two users.
    EXPECT_EQ(raw_pool_free_count(), 1);
    EXPECT_EQ(raw_ring_take(), taken[5]);
}

class RawFrameTest : public ::testing::Test {
  protected:
    RawFrame* frame = nullptr;
    void SetUp() override {
        net_unblock_frames();
        const uint8_t own[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        // set_header copies this address into bytes 6 to 11 of each header.
        raw_set_own_mac(own);
        frame = raw_frame_alloc(sizeof(RawFrame));
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override {
        raw_frame_free(frame);
        // One test ends with frames blocked, which would turn set_header into a no-op for whatever
        // runs next.
        net_unblock_frames();
    }
};

TEST_F(RawFrameTest, AllocationIsAlignedAndTemplatesAreSet) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame) % 256, 0u);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x37, 0x81};
    EXPECT_EQ(memcmp(frame->snap_template, snap, 8), 0);
    for (uint8_t b : frame->addr_template)
        EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(frame->fragment_count, 0);
    EXPECT_EQ(frame->owner, -1); // made in the kernel context
    EXPECT_FALSE(frame->pending);
}

TEST_F(RawFrameTest, WithoutFragmentNoHeaderIsAdded) {
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    frame->set_header(broadcast, 0x0806);
    EXPECT_EQ(frame->fragment_count, 0);
    EXPECT_FALSE(frame->pending);
}

TEST_F(RawFrameTest, HeaderGoesLastWithTypeOrPayloadLength) {
    const uint8_t dest[6] = {1, 2, 3, 4, 5, 6};
    uint8_t payload[46] = {};
    struct Case {
        uint16_t type;
        uint16_t field;
    };
    // Types from 1536 (0x0600) up are written as they are; smaller ones are replaced by the
    // payload length. So 1535 gives 46 and 1536 stays 1536.
    for (Case c : {Case{0x0806, 0x0806}, Case{0x0000, 46}, Case{1535, 46}, Case{1536, 1536}}) {
        SCOPED_TRACE(c.type);
        // Drops the two fragments of the previous round, so the payload is again at index 0 and
        // the header at index 1.
        frame->reset();
        ASSERT_TRUE(frame->add_fragment(payload, sizeof payload));
        frame->set_header(dest, c.type);
        ASSERT_EQ(frame->fragment_count, 2);
        EXPECT_TRUE(frame->pending);
        const FrameFragment& h = frame->fragments[1];
        ASSERT_EQ(h.length, ETH_HEADER_LEN);
        EXPECT_TRUE(mac_equal(h.data, dest));
        EXPECT_TRUE(mac_equal(h.data + 6, raw_own_mac()));
        EXPECT_EQ(h.data[12] << 8 | h.data[13], c.field);
    }
}

TEST_F(RawFrameTest, AfterNetBlockFramesSetHeaderDoesNothing) {
    uint8_t payload[10] = {};
    frame->add_fragment(payload, sizeof payload);
    net_block_frames();
    const uint8_t dest[6] = {1, 2, 3, 4, 5, 6};
    frame->set_header(dest, 0x0800);
    EXPECT_EQ(frame->fragment_count, 1);
    EXPECT_FALSE(frame->pending);
}

TEST_F(RawFrameTest, SentClearsPendingAndGatherListIsBounded) {
    uint8_t byte = 0;
    for (int i = 0; i < RAW_FRAME_FRAGMENTS; ++i)
        EXPECT_TRUE(frame->add_fragment(&byte, 1));
    EXPECT_FALSE(frame->add_fragment(&byte, 1));
    const uint8_t dest[6] = {1, 2, 3, 4, 5, 6};
    frame->set_header(dest, 0x0800); // no room for the header: nothing happens
    EXPECT_FALSE(frame->pending);
    // Set by hand, because set_header refused the full frame and left nothing for sent() to clear.
    frame->pending = true;
    frame->sent();
    EXPECT_FALSE(frame->pending);
}

TEST(MacEqual, ComparesAllSixBytes) {
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t c[6] = {1, 2, 3, 4, 5, 7};
    EXPECT_TRUE(mac_equal(a, b));
    EXPECT_FALSE(mac_equal(a, c));
}

} // namespace

TEST(TaskFrames, EveryTaskOwnsItsFrameUntilItEnds) {
    FakeKernelClock::install_fake_clock(1000);
    // Must be registered before task_create, since a task gets its frame while it is being
    // created.
    task_context_provider_add(raw_frame_task_frames());
    auto body = +[](intptr_t, intptr_t) {
        task_wait(0x4, 0);
        task_exit();
    };
    int first = task_create(body, 256, 0, 0, "first");
    int second = task_create(body, 256, 0, 0, "second");
    ASSERT_NE(task_raw_frame(first), nullptr);
    EXPECT_EQ(task_raw_frame(first)->owner, first);
    EXPECT_EQ(task_raw_frame(second)->owner, second);
    EXPECT_NE(task_raw_frame(first), task_raw_frame(second));
    // Lets both tasks run up to their wait. The signal then wakes only the first, which exits and
    // loses its frame.
    FakeKernelClock::run_ready();
    task_signal(first, 0x4);
    FakeKernelClock::run_ready();
    EXPECT_EQ(task_raw_frame(first), nullptr);
    FakeKernelClock::remove_fake_clock();
    task_context_provider_remove(raw_frame_task_frames());
}
