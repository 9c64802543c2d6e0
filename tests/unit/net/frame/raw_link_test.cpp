// Sending a built frame: a frame that cannot go out is completed all the same, so the next
// request of its owner is built (a frame left pending would block every later one).
#include <gtest/gtest.h>

#include "net/frame/raw_frame.h"
#include "net/frame/raw_link.h"

namespace {

TEST(RawLink, FrameIsCompletedEvenWithoutALink) {
    raw_link_close();
    ASSERT_FALSE(raw_link_is_open());
    RawFrame* frame = raw_frame_alloc(208);
    ASSERT_NE(frame, nullptr);
    const uint8_t payload[28] = {0, 1, 8, 0, 6, 4, 0, 1};
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int round = 0; round < 2; ++round) {
        frame->reset();
        ASSERT_TRUE(frame->add_fragment(payload, sizeof payload));
        frame->set_header(broadcast, 0x0806);
        ASSERT_TRUE(frame->pending);
        EXPECT_EQ(raw_transmit(frame), 0);
        EXPECT_FALSE(frame->pending);
    }
    EXPECT_EQ(raw_transmit(frame), 0); // nothing pending: nothing sent
    raw_frame_free(frame);
}

TEST(RawLink, OpeningAMissingInterfaceFails) {
    EXPECT_FALSE(raw_link_open("nosuch-if0"));
    EXPECT_FALSE(raw_link_is_open());
}

} // namespace
