// Buffer ownership: allocation, release by kind and hand-over.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "base/buffer.h"

namespace {

TEST(BufferTest, AllocOwnsAHeapBlock) {
    Buffer b;
    ASSERT_EQ(buffer_alloc(&b, 100), 1);
    EXPECT_EQ(b.data, b.base);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.size, 100);
    EXPECT_EQ(b.flags, BUF_HEAP);
    buffer_release(&b);
    EXPECT_EQ(b.flags, 0u);
    buffer_release(&b); // released twice: nothing left to free
}

int g_ring_released = 0;
void note_ring_release(Buffer* b) {
    EXPECT_TRUE(b->flags & BUF_TPRING);
    g_ring_released++;
}

TEST(BufferTest, PooledBlocksGoBackThroughTheirOwnReleaseOnce) {
    g_ring_released = 0;
    uint8_t storage[16];
    Buffer b{storage, 16, 16, storage, BUF_TPRING, note_ring_release};
    buffer_release(&b);
    buffer_release(&b);
    EXPECT_EQ(g_ring_released, 1);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_EQ(b.release, nullptr);
}

TEST(BufferTest, TakenBufferLeavesTheReleaseWithTheNewOwner) {
    g_ring_released = 0;
    uint8_t storage[16];
    Buffer from{storage, 16, 16, storage, BUF_TPRING, note_ring_release};
    Buffer to;
    buffer_take(&to, &from);
    buffer_release(&from);
    EXPECT_EQ(g_ring_released, 0);
    buffer_release(&to);
    EXPECT_EQ(g_ring_released, 1);
}

TEST(BufferTest, ViewReleasesNothing) {
    uint8_t storage[4] = {1, 2, 3, 4};
    Buffer b{storage, 4, 4, storage, BUF_VIEW};
    buffer_release(&b);
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(b.length, 4);
}

TEST(BufferTest, TakeMovesOwnership) {
    Buffer from, to;
    ASSERT_EQ(buffer_alloc(&from, 32), 1);
    ASSERT_EQ(buffer_alloc(&to, 8), 1); // released by the take
    from.length = 10;
    uint8_t* block = from.base;
    buffer_take(&to, &from);
    EXPECT_EQ(to.base, block);
    EXPECT_EQ(to.length, 10);
    EXPECT_EQ(to.flags, BUF_HEAP);
    EXPECT_EQ(from.flags, 0u);
    EXPECT_EQ(from.length, 0);
    buffer_release(&from); // a view now: must not free the block
    buffer_release(&to);
}

// The check that keeps every entry of the flag list on a bit of its own.
struct FlagListCase {
    const char* what;
    std::vector<uint32_t> bits;
    bool apart;
};

TEST(BufferFlags, EveryEntryTakesOneBitOfItsOwn) {
    const FlagListCase cases[] = {
        {"bits apart", {0x1, 0x20, 0x4000}, true},
        {"a mark on a storage bit", {0x1, 0x20, 0x800, 0x2000, 0x800}, false},
        {"two bits in one entry", {0x1, 0x6000}, false},
        {"no bit", {0x1, 0x0}, false},
    };
    for (const FlagListCase& c : cases) {
        std::vector<BufferFlags> list;
        for (uint32_t bit : c.bits)
            list.push_back(static_cast<BufferFlags>(bit));
        EXPECT_EQ(bits_apart(list.data(), list.size()), c.apart) << c.what;
    }
    // The list itself: the storage bits and every mark taken by a tier above.
    EXPECT_TRUE(bits_apart(BUFFER_FLAG_TABLE, std::size(BUFFER_FLAG_TABLE)));
}

} // namespace
