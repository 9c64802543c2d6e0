// The receive ring, the chunk ring and the pass of received bytes through reply filters.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "ports_fixture.h"

namespace {

// Drives a port's receive side by direct calls: ring_append puts bytes in, receive_dispatch passes
// them through the port's filters and queues them as chunks, and chunk_take with chunk_consume, or
// a plain pio_base_read, gets them out. The tests check the port's counters and positions between
// steps, because a queued chunk keeps its ring space until it is consumed. A test filter records
// its input and then leaves, shortens or replaces it according to its mode.
enum FilterMode { SEE, DROP_LAST, UPPER_COPY };

// The callbacks cast ReplyFilter back to this type, so kFilterOps may be set only on a TestFilter.
struct TestFilter : ReplyFilter {
    FilterMode mode = SEE;
    std::string seen;
    int destroyed = 0;
};

void filter_convert(ReplyFilter* rf, Buffer* rec) {
    auto* f = static_cast<TestFilter*>(rf);
    // Recorded before any change, so seen holds the raw input even when the mode alters the
    // record.
    f->seen.append(reinterpret_cast<const char*>(rec->data), static_cast<size_t>(rec->length));
    // Shortens the record in place: the data pointer stays and only the length tells the caller
    // that a byte went.
    if (f->mode == DROP_LAST && rec->length > 0) rec->length -= 1;
    // Hands back a different data pointer, which is how this mode differs from an in-place edit.
    if (f->mode == UPPER_COPY) {
        Buffer copy;
        ASSERT_EQ(buffer_alloc(&copy, rec->length), 1);
        for (intptr_t k = 0; k < rec->length; ++k)
            copy.data[k] = static_cast<uint8_t>(toupper(rec->data[k]));
        copy.length = rec->length;
        *rec = copy;
    }
}
void filter_nop(ReplyFilter*) {}
// Only counts the call; the tests keep their filters on the stack, so nothing may be freed here.
void filter_destroy(ReplyFilter* rf) {
    static_cast<TestFilter*>(rf)->destroyed += 1;
}
const ReplyFilterOps kFilterOps = {filter_convert, filter_nop, filter_destroy};

class RingTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        port_ = std::make_unique<PeripheralIO>();
        pio_construct(port_.get(), 0, 0, nullptr);
    }
    void TearDown() override {
        pio_destroy(port_.get());
        port_.reset();
        PortsTest::TearDown();
    }
    PeripheralIO* p() { return port_.get(); }
    // For data that must fit whole, as a short count fails the assertion. That assertion leaves
    // only this helper, not the calling test.
    void append(const std::string& s) {
        ASSERT_EQ(ring_append(p(), reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                  static_cast<int>(s.size()));
    }
    std::string read_all() {
        // The 16 spare bytes let a read that returns more than a full ring show up as a wrong
        // result instead of being cut off.
        std::string out(RX_RING_MAX + 16, '\0');
        int n = pio_base_read(p(), PORT_READ, out.data(), out.size(), 0);
        // A failed read returns a negative count and comes out as an empty string, just like an
        // empty ring.
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
    // Takes and consumes every queued chunk; their bytes in order.
    std::string drain_chunks(int* chunks = nullptr) {
        std::string out;
        Buffer c;
        int n = 0;
        while (chunk_take(p(), &c)) {
            // Copy before consuming, since consuming gives the chunk's space back to the ring.
            out.append(reinterpret_cast<const char*>(c.data), static_cast<size_t>(c.length));
            chunk_consume(p(), &c);
            ++n;
        }
        if (chunks) *chunks = n;
        return out;
    }
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating only after 26 bytes,
    // so a small shift or loss breaks a comparison. The seed moves the start: 5 begins at f.
    static std::string pattern(size_t n, int seed = 0) {
        std::string s(n, '\0');
        for (size_t k = 0; k < n; ++k)
            s[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(seed)) % 26);
        return s;
    }
    std::unique_ptr<PeripheralIO> port_;
    static constexpr int kOwner = 3; // an owner id; no task needs to run for the signal
};

TEST_F(RingTest, EmptyRingReadsNothing) {
    char buf[8];
    EXPECT_EQ(pio_base_read(p(), PORT_READ, buf, sizeof buf, 0), 0);
    // Without the read direction the call fails with -1, distinct from the 0 of an empty ring.
    EXPECT_EQ(pio_base_read(p(), PORT_WRITE, buf, sizeof buf, 0), -1);
    EXPECT_EQ(pio_base_read(p(), 0, buf, sizeof buf, 0), -1);
    Buffer c;
    EXPECT_EQ(chunk_take(p(), &c), 0);
    RxRegion r;
    EXPECT_FALSE(ring_next_region(p(), &r));
    EXPECT_EQ(port_has_data(0, ~0u), 0u);
}

TEST_F(RingTest, FullRingDropsTheExcess) {
    std::string data = pattern(9000);
    EXPECT_EQ(ring_append(p(), reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              RX_RING_MAX);
    EXPECT_EQ(p()->rx_count, RX_RING_MAX);
    // A full ring takes nothing and keeps its oldest bytes, rather than overwriting them.
    EXPECT_EQ(ring_append(p(), reinterpret_cast<const uint8_t*>("x"), 1), 0);
    EXPECT_EQ(read_all(), data.substr(0, RX_RING_MAX));
    EXPECT_EQ(p()->rx_count, 0);
}

TEST_F(RingTest, ReadsAcrossTheWrap) {
    std::string first = pattern(8000), second = pattern(3000, 5);
    append(first);
    std::string got(7000, '\0');
    ASSERT_EQ(pio_base_read(p(), PORT_READ, got.data(), got.size(), 0), 7000);
    EXPECT_EQ(got, first.substr(0, 7000));
    // 1000 unread bytes remain from position 7000, and these 3000 run past the ring's end, so the
    // final read must join 4000 bytes from two stretches.
    append(second);
    EXPECT_LT(p()->rx_wpos, p()->rx_rpos); // the writer wrapped
    EXPECT_EQ(read_all(), first.substr(7000) + second);
}

TEST_F(RingTest, RegionsAcrossTheWrapBecomeChunksInOrder) {
    std::string first = pattern(8000), second = pattern(3000, 9);
    append(first);
    receive_dispatch(p(), kOwner);
    EXPECT_EQ(drain_chunks(), first);
    // The drained ring started over; fill it so the next bytes wrap.
    append(first);
    receive_dispatch(p(), kOwner);
    Buffer c;
    ASSERT_EQ(chunk_take(p(), &c), 1);
    c.length = 7000; // consume only part of it
    // Frees 7000 of the 8000 bytes. The other 1000 belong to no queued chunk any more, but still
    // count until a later chunk is consumed past them.
    chunk_consume(p(), &c);
    append(second);
    receive_dispatch(p(), kOwner);
    int chunks = 0;
    EXPECT_EQ(p()->rx_count, 4000); // the part-consumed chunk's rest is still held
    EXPECT_EQ(drain_chunks(&chunks), second);
    EXPECT_EQ(chunks, 2); // one up to the ring's end, one from its start
    EXPECT_EQ(p()->rx_count, 0);
}

TEST_F(RingTest, RegionThatContinuesTheLastChunkExtendsIt) {
    append("0123456789");
    receive_dispatch(p(), kOwner);
    append("abcdefghij");
    receive_dispatch(p(), kOwner);
    // The second region starts where the first, still queued, chunk ends, so it grows from 10 to
    // 20 bytes and uses no new slot.
    EXPECT_EQ(p()->chunk_count, 1);
    int chunks = 0;
    EXPECT_EQ(drain_chunks(&chunks), "0123456789abcdefghij");
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(p()->rx_count, 0);
    EXPECT_EQ(p()->rx_wpos, 0); // an emptied ring is reset
}

TEST_F(RingTest, WithSixteenChunksQueuedNewBytesWaitInsteadOfBeingLost) {
    std::string expected;
    for (int k = 0; k < CHUNK_MAX; ++k) {
        std::string one(1, static_cast<char>('A' + k));
        append(one);
        receive_dispatch(p(), kOwner);
        p()->last_chunk = nullptr; // the next region does not continue this chunk
        expected += one;
    }
    ASSERT_EQ(p()->chunk_count, CHUNK_MAX);
    append("tail!");
    receive_dispatch(p(), kOwner);
    EXPECT_EQ(p()->chunk_count, CHUNK_MAX);  // not queued...
    EXPECT_EQ(p()->rx_count, CHUNK_MAX + 5); // ...but kept
    Buffer c;
    ASSERT_EQ(chunk_take(p(), &c), 1);
    chunk_consume(p(), &c);
    // Taking a chunk freed one slot; this pass queues the waiting bytes although nothing new was
    // appended.
    receive_dispatch(p(), kOwner);
    EXPECT_EQ(p()->chunk_count, CHUNK_MAX);
    // The first chunk's byte is still readable after its consume because nothing has been appended
    // over it since.
    EXPECT_EQ(std::string(1, static_cast<char>(c.data[0])) + drain_chunks(), expected + "tail!");
}

TEST_F(RingTest, BytesWithoutAnOwnerAreFilteredThenDropped) {
    TestFilter f;
    f.ops = &kFilterOps;
    port_add_filter(p(), &f);
    append("status reply");
    // An owner of -1 means nobody has the port open: the filter still sees the bytes, but no chunk
    // is queued.
    receive_dispatch(p(), -1);
    EXPECT_EQ(f.seen, "status reply");
    EXPECT_EQ(p()->rx_count, 0);
    EXPECT_EQ(p()->chunk_count, 0);
    p()->disconnect(); // deletes the filters
    EXPECT_EQ(f.destroyed, 1);
    EXPECT_TRUE(p()->filters.empty());
}

TEST_F(RingTest, ShorteningFilterTakesTheDroppedBytesBack) {
    TestFilter f;
    f.ops = &kFilterOps;
    f.mode = DROP_LAST;
    port_add_filter(p(), &f);
    append("abc\x1b");
    receive_dispatch(p(), kOwner);
    // The write position steps back over the dropped byte, so "def" lands right after "abc" with
    // no gap.
    EXPECT_EQ(p()->rx_count, 3);
    append("def\x1b");
    receive_dispatch(p(), kOwner);
    // The literal is split because a hex escape would otherwise take in the letters d, e and f.
    // Each byte appears once: the second pass filters only the new bytes.
    EXPECT_EQ(f.seen, "abc\x1b"
                      "def\x1b");
    EXPECT_EQ(drain_chunks(), "abcdef");
}

TEST_F(RingTest, ReplacingFilterPutsItsBytesIntoTheRing) {
    TestFilter f;
    f.ops = &kFilterOps;
    f.mode = UPPER_COPY;
    port_add_filter(p(), &f);
    append("hello");
    receive_dispatch(p(), kOwner);
    EXPECT_EQ(drain_chunks(), "HELLO");
}

TEST_F(RingTest, ReplacingFilterSeesWrappedBytesAsOneRecord) {
    append(pattern(8150));
    receive_dispatch(p(), kOwner);
    Buffer c;
    ASSERT_EQ(chunk_take(p(), &c), 1);
    c.length = 8100;
    chunk_consume(p(), &c); // 50 bytes stay, read position 8100
    TestFilter f;
    f.ops = &kFilterOps;
    f.mode = UPPER_COPY;
    port_add_filter(p(), &f);
    std::string text = "the quick brown fox jumps over the lazy dog, wrapping the ring";
    // These 62 bytes start at position 8150 and cross the ring's end, so the replacement must be
    // copied back in two parts.
    append(text);
    ASSERT_LT(p()->rx_wpos, p()->scan_mark); // the new bytes wrap at the ring's end
    receive_dispatch(p(), kOwner);
    EXPECT_EQ(f.seen, text);
    std::string upper = text;
    for (char& ch : upper)
        ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(drain_chunks(), upper);
    EXPECT_EQ(p()->rx_count, 0);
}

TEST_F(RingTest, LayeredPortLeavesTheRingToTheSession) {
    // With this set, dispatch queues no chunks and the bytes stay for a direct read.
    p()->layered = 1;
    append("dot4");
    receive_dispatch(p(), kOwner);
    EXPECT_EQ(p()->chunk_count, 0);
    EXPECT_EQ(read_all(), "dot4");
}

TEST_F(RingTest, UnwriteAndConsumeStayWithinTheCount) {
    append("0123456789");
    ring_unwrite(p(), 4);
    EXPECT_EQ(p()->rx_count, 6);
    ring_consume_to(p(), 8); // beyond the six bytes held: nothing changes
    EXPECT_EQ(p()->rx_count, 6);
    // Drops "0" and "1" from the front; the earlier unwrite took "6" to "9" from the back, which
    // leaves "2345".
    ring_consume_to(p(), 2);
    EXPECT_EQ(p()->rx_count, 4);
    EXPECT_EQ(read_all(), "2345");
    append("ab");
    ring_unwrite(p(), 100); // limited to the count; an empty ring is reset
    EXPECT_EQ(p()->rx_count, 0);
    EXPECT_EQ(p()->rx_wpos, 0);
}

TEST_F(RingTest, ChunkOfAnotherBufferIsIgnored) {
    append("abc");
    receive_dispatch(p(), kOwner);
    uint8_t elsewhere[4] = {};
    // Same length as the queued chunk, but its data lies outside the ring, so consuming it must
    // not change the count.
    Buffer foreign{elsewhere, 3, 3, elsewhere, 0};
    chunk_consume(p(), &foreign);
    EXPECT_EQ(p()->rx_count, 3);
}

} // namespace
