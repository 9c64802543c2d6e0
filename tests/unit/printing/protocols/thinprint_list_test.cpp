// The ThinPrint printer list, the UTF-8/UTF-16 conversions and the receive ring's blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/protocols/thinprint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fields are built low byte first whatever the host's byte order; a value above 65535 would lose
// its upper bits here without notice.
Bytes le16(size_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The length field leaves out its own first four bytes, so an empty list of 8 bytes carries 4
// there. Callers pass the total with these 8 header bytes included.
Bytes list_header(size_t total, size_t count) {
    return cat({le16(total - 4), le16(0), le16(count), le16(0)});
}

// The buffer starts at full capacity and shrinks to the size the builder returns, so comparing the
// result with an expected vector checks the length as well as the content.
Bytes build(const TpPrinterEntry (&entries)[8], bool wide, size_t capacity = TP_LIST_MAX) {
    Bytes out(capacity);
    out.resize(tp_printer_list_build(out.data(), capacity, entries, wide));
    return out;
}

TEST(ThinPrintList, NoNamedPrinterIsAnEmptyList) {
    TpPrinterEntry entries[8] = {};
    // A class and a driver don't make an entry: with an empty name the slot is skipped, just like
    // the seven slots left at their defaults.
    entries[2] = {"", "PCL", "drv"};
    EXPECT_EQ(build(entries, false), list_header(8, 0));
    EXPECT_EQ(build(entries, true), list_header(8, 0));
}

TEST(ThinPrintList, EightBitEntries) {
    TpPrinterEntry entries[8] = {};
    entries[1] = {"Office", "PCL5", "HP LJ"};
    entries[7] = {"Lab", "PostScr1", ""}; // a class of 8 characters has no terminator
    // Slot 1 is sent as "2", padded to 12 bytes, then the class padded to 8. The length 14 covers
    // what follows it: "Office" and its zero (7), "HP LJ" and its zero (6), and one closing zero.
    Bytes first = cat({text("2"),
                       Bytes(11, 0),
                       text("PCL5"),
                       Bytes(4, 0),
                       le16(14),
                       text("Office"),
                       {0},
                       text("HP LJ"),
                       {0, 0}});
    Bytes second =
        cat({text("8"), Bytes(11, 0), text("PostScr1"), le16(6), text("Lab"), {0, 0, 0}});
    Bytes body = cat({first, second});
    EXPECT_EQ(build(entries, false), cat({list_header(8 + body.size(), 2), body}));
}

TEST(ThinPrintList, WideEntries) {
    TpPrinterEntry entries[8] = {};
    entries[0] = {"B\xC3\xBCro", "PS", "D"};
    entries[4] = {"X", "ABCDEFGHIJ", ""}; // class cut to 7 units and the terminator
    // In the wide form the number is a binary 16-bit value and the class takes 8 units, 16 bytes.
    // Lengths still count bytes: 10 for the name, 4 for the driver and 2 for the closing unit make
    // 16.
    Bytes first = cat({le16(1),
                       {'P', 0, 'S', 0},
                       Bytes(12, 0),
                       le16(16),
                       {'B', 0, 0xFC, 0, 'r', 0, 'o', 0, 0, 0},
                       {'D', 0, 0, 0},
                       {0, 0}});
    Bytes second = cat({le16(5),
                        {'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 0, 0},
                        le16(6),
                        {'X', 0, 0, 0},
                        {0, 0}});
    Bytes body = cat({first, second});
    EXPECT_EQ(build(entries, true), cat({list_header(8 + body.size(), 2), body}));
}

TEST(ThinPrintList, EntriesBeyondTheCapacityAreLeftOut) {
    TpPrinterEntry entries[8] = {};
    const std::string name(32, 'n');
    const std::string driver(64, 'd');
    for (auto& e : entries)
        e = {name.c_str(), "PCL", driver.c_str()};
    // Narrow entry size: 22 fixed bytes (12 + 8 + 2), name and driver with their terminators, and
    // the closing zero, 121 in all.
    const size_t entry = 22 + 33 + 65 + 1;
    const size_t capacity = 500;
    for (bool wide : {false, true}) {
        Bytes whole = build(entries, wide, TP_LIST_MAX); // the longest names fit the reply
        EXPECT_EQ(whole[4], 8) << wide;
        Bytes cut = build(entries, wide, capacity);
        ASSERT_LE(cut.size(), capacity);
        size_t count = cut[4];
        EXPECT_LT(count, 8u) << wide;
        EXPECT_GT(count, 0u) << wide;
        // The header must describe the shortened list, not the full one: a 492-byte result stores
        // 488, as 232 and 1.
        EXPECT_EQ(cut.size(), cut[0] + (cut[1] << 8) + 4u);
        // The entries sent are those of the whole list, unchanged.
        EXPECT_TRUE(std::equal(cut.begin() + 8, cut.end(), whole.begin() + 8)) << wide;
    }
    // Only whole entries are sent: (500 - 8) / 121 gives 4, so the list ends at 492 bytes and the
    // last 8 stay unused.
    EXPECT_EQ(build(entries, false, capacity).size(), 8 + (capacity - 8) / entry * entry);
}

TEST(ThinPrintText, Utf8ToUtf16) {
    uint16_t out[16];
    const struct {
        const char* text;
        size_t units;
        std::vector<uint16_t> expected; // without the terminator; empty with bytes 0: invalid
        // Counts the terminator too: three units of text give 8 bytes, and an empty string still
        // gives 2.
        size_t bytes;
    } cases[] = {
        {"abc", 16, {'a', 'b', 'c'}, 8},
        {"", 16, {}, 2},
        {"\xC3\xBC\xE2\x82\xAC", 16, {0xFC, 0x20AC}, 6},
        {"\xF0\x9F\x98\x80!", 16, {0xD83D, 0xDE00, '!'}, 8},
        {"abcdef", 4, {'a', 'b', 'c'}, 8},  // cut to the room
        {"a\xF0\x9F\x98\x80", 3, {'a'}, 4}, // a pair is never split
        {"\xC3", 16, {}, 0},                // cut sequence
        {"\xC0\xAF", 16, {}, 0},            // overlong
        {"\xED\xA0\x80", 16, {}, 0},        // surrogate
        {"\xF4\x90\x80\x80", 16, {}, 0},    // above U+10FFFF
        {"\xFF", 16, {}, 0},
    };
    for (const auto& c : cases) {
        size_t bytes = utf8_to_utf16(c.text, out, c.units);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        // Invalid text has no terminator to look at, and bytes / 2 - 1 would wrap around for 0.
        if (bytes == 0) continue;
        std::vector<uint16_t> got(out, out + bytes / 2 - 1);
        EXPECT_EQ(got, c.expected) << c.text;
        EXPECT_EQ(out[bytes / 2 - 1], 0) << c.text;
    }
    // With no room even for the terminator the result is 0, the same as for invalid text.
    EXPECT_EQ(utf8_to_utf16("a", out, 0), 0u);
}

TEST(ThinPrintRing, BlockComesBackWhenItsLastPieceIsReleased) {
    TpRing* ring = tp_ring();
    ASSERT_EQ(tp_ring_acquire(ring, 0), 1);
    EXPECT_EQ(tp_ring_free_count(ring), TP_BLOCKS);
    Buffer block;
    ASSERT_EQ(tp_ring_take(ring, &block, nullptr, nullptr), 1);
    EXPECT_EQ(block.flags, BUF_TPRING);
    EXPECT_EQ(block.size, TP_BLOCK_SIZE);
    EXPECT_EQ(tp_ring_free_count(ring), TP_BLOCKS - 1);
    block.length = 20000;
    // The two pieces split the 20000 bytes without copying. Each holds the block just as the
    // original Buffer does, so it takes three releases, in whatever order, to free it.
    Buffer a = tp_ring_piece(&block, 0, 16384);
    Buffer b = tp_ring_piece(&block, 16384, 3616);
    EXPECT_EQ(a.data, block.data);
    EXPECT_EQ(b.data, block.data + 16384);
    EXPECT_EQ(b.length, 3616);
    buffer_release(&block);
    buffer_release(&a);
    EXPECT_EQ(tp_ring_free_count(ring), TP_BLOCKS - 1);
    buffer_release(&b);
    EXPECT_EQ(tp_ring_free_count(ring), TP_BLOCKS);
    buffer_release(&b); // released twice: nothing more comes back
    EXPECT_EQ(tp_ring_free_count(ring), TP_BLOCKS);
    tp_ring_release_all(ring);
    EXPECT_EQ(ring->pool, nullptr);
    // A Buffer of a pool that is gone releases nothing.
    Buffer stale = a;
    // Sets the handler by hand so that the release surely reaches the ring code, whatever the
    // earlier release left in the copied field.
    stale.release = tp_ring_release;
    buffer_release(&stale);
    EXPECT_EQ(tp_ring_free_count(ring), 0);
}

} // namespace
