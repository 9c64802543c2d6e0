// IEEE 1284.4 packets: header fields, whole-packet checks against what arrived, transaction
// packets, and the stream reader.
#include <gtest/gtest.h>

#include <string>

#include "codecs/dot4/dot4_packet.h"

namespace {

// Takes integers so that zero bytes can stand anywhere in the data; a plain string literal would
// end at the first one.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

struct ViewCase {
    const char* what;
    std::string data;
    int result;
    size_t payload;
};

// Bytes 2 and 3 hold the packet length, high byte first, and it includes the 6 header bytes: 00 08
// leaves a payload of 2. Surplus bytes are allowed and do not count towards the payload, but a
// length below 6 or beyond the data is an error.
TEST(Dot4Packet, ViewChecksTheLengthAgainstWhatArrived) {
    const ViewCase cases[] = {
        {"header only", bytes({2, 2, 0, 6, 1, 0}), 0, 0},
        {"payload of 2", bytes({2, 2, 0, 8, 1, 0, 0xAA, 0xBB}), 0, 2},
        {"more arrived than announced", bytes({2, 2, 0, 7, 1, 0, 0xAA, 0xBB}), 0, 1},
        {"length below the header", bytes({2, 2, 0, 5, 1, 0}), DOT4_ERR_BAD_LENGTH, 0},
        {"length zero", bytes({2, 2, 0, 0, 1, 0}), DOT4_ERR_BAD_LENGTH, 0},
        {"length beyond what arrived", bytes({2, 2, 0, 9, 1, 0, 0xAA}), DOT4_ERR_BAD_LENGTH, 0},
        {"largest length, short data", bytes({2, 2, 0xFF, 0xFF, 1, 0}), DOT4_ERR_BAD_LENGTH, 0},
        {"short header", bytes({2, 2, 0, 6, 1}), DOT4_ERR_BAD_LENGTH, 0},
    };
    for (const ViewCase& c : cases) {
        Dot4View v;
        int r = dot4_view(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), &v);
        EXPECT_EQ(r, c.result) << c.what;
        if (r == 0) {
            EXPECT_EQ(v.payload_length, c.payload) << c.what;
        }
    }
}

TEST(Dot4Packet, HeaderRoundTrip) {
    // Each field has a different value, so two swapped fields would show in the bytes.
    Dot4Header h{7, 9, 0x1234, 3, 1};
    uint8_t out[DOT4_HEADER_SIZE];
    dot4_header_put(out, h);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), bytes({7, 9, 0x12, 0x34, 3, 1}));
    Dot4Header back = dot4_header_get(out);
    EXPECT_EQ(back.length, 0x1234);
    EXPECT_EQ(back.secondary, 9);
    EXPECT_EQ(dot4_payload_length(back), 0x1234 - 6);
}

TEST(Dot4Packet, TransactionPacketsAndTheirCapacity) {
    // Room for the header and at most 4 payload bytes: the 2-byte payload makes a packet of 8, and
    // one of 5 bytes is refused with 0 instead of being cut.
    uint8_t out[10];
    const uint8_t init[] = {0x00, 0x20};
    ASSERT_EQ(dot4_transaction(out, sizeof out, 1, init, sizeof init), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), bytes({0, 0, 0, 8, 1, 0, 0, 0x20}));
    const uint8_t five[5] = {};
    EXPECT_EQ(dot4_transaction(out, sizeof out, 1, five, sizeof five), 0u); // 11 > 10
}

TEST(Dot4Packet, ReaderCutsPacketsOutOfAStream) {
    std::string stream = bytes({0, 0, 0, 8, 1, 0, 0x80, 0}) + bytes({2, 2, 0, 7, 0, 0, 'x'});
    Dot4Reader reader;
    std::string packet;
    // Fed one byte at a time, nothing comes out before a packet is whole.
    for (size_t i = 0; i < 7; ++i) {
        reader.feed(reinterpret_cast<const uint8_t*>(stream.data()) + i, 1);
        EXPECT_FALSE(reader.next(&packet));
    }
    // Delivers the last byte of the first packet together with the whole second one, so `next`
    // must hand out both in order and keep what follows the first.
    reader.feed(reinterpret_cast<const uint8_t*>(stream.data()) + 7, stream.size() - 7);
    ASSERT_TRUE(reader.next(&packet));
    EXPECT_EQ(packet, stream.substr(0, 8));
    ASSERT_TRUE(reader.next(&packet));
    EXPECT_EQ(packet, stream.substr(8));
    EXPECT_FALSE(reader.next(&packet));
    EXPECT_EQ(reader.error(), 0);
}

// A length of 3 cannot even cover the header, so the reader has no way to find the next packet. It
// reports the error and drops everything buffered, including the bytes behind the header.
TEST(Dot4Packet, ReaderRefusesALengthBelowTheHeader) {
    Dot4Reader reader;
    std::string bad = bytes({2, 2, 0, 3, 0, 0, 1, 2, 3});
    reader.feed(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
    std::string packet;
    EXPECT_FALSE(reader.next(&packet));
    EXPECT_EQ(reader.error(), DOT4_ERR_BAD_LENGTH);
    EXPECT_EQ(reader.buffered(), 0u);
}

} // namespace
