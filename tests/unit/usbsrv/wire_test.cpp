// The wire records: request reader, reply and notice writers, device entries, key lists, setup
// packets and owner information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "usbsrv/srv_wire.h"

namespace {

// Takes plain ints so that the tables below can be written without casts; each value is cut to its
// low eight bits.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// Each 16-byte header is checked in both directions: the parser has to yield the listed words, and
// the writer has to turn them back into the same bytes. The third case sets the top bit of the
// length, so 0x80000001 must come through as a large unsigned value.
TEST(SrvWire, RequestHeaderIsFourBigEndianWords) {
    struct Case {
        std::vector<uint8_t> wire;
        SrvRequest want;
    } cases[] = {
        {bytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0}), {1, 1, 2, 0}},
        {bytes({0x12, 0x34, 0x56, 0x78, 0, 0, 0, 8, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 180}),
         {0x12345678, 8, 0xDEADBEEF, 180}},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0, 0, 1}),
         {0xFFFFFFFF, 0xFFFFFFFF, 0, 0x80000001}},
    };
    for (const Case& c : cases) {
        SrvRequest r = srv_parse_request(c.wire.data());
        EXPECT_EQ(r.tag, c.want.tag);
        EXPECT_EQ(r.command, c.want.command);
        EXPECT_EQ(r.word2, c.want.word2);
        EXPECT_EQ(r.length, c.want.length);
        uint8_t back[SRV_REQUEST_SIZE];
        srv_put_request(back, r);
        EXPECT_EQ(0, memcmp(back, c.wire.data(), sizeof back));
    }
}

// A reply is six big-endian words: tag, command with 0x1000 added, word two, length, class and
// code. Command 26 therefore comes back as 00 00 10 1A, and a code of -71 travels in two's
// complement as FF FF FF B9. The length is the one passed to srv_reply_for, not the one in the
// request.
TEST(SrvWire, ReplyEchoesTagAndWordTwo) {
    struct Case {
        SrvRequest rq;
        uint32_t length, cls, code;
        std::vector<uint8_t> want;
    } cases[] = {
        {{7, 1, 0x00010203, 0}, 6, SRV_DONE, 0, bytes({0, 0, 0, 7, 0, 0, 0x10, 1, 0, 1, 2, 3,
                                                       0, 0, 0, 6, 0, 0, 0,    0, 0, 0, 0, 0})},
        {{0xA0B0C0D0, 8, 42, 0}, 0, SRV_CANCELLED, 32, bytes({0xA0, 0xB0, 0xC0, 0xD0, 0, 0,
                                                              0x10, 8,    0,    0,    0, 42,
                                                              0,    0,    0,    0,    0, 0,
                                                              0,    2,    0,    0,    0, 32})},
        {{1, 26, 0, 0}, 0, SRV_FAILED, uint32_t(-71), bytes({0, 0, 0, 1, 0,    0,    0x10, 0x1A,
                                                             0, 0, 0, 0, 0,    0,    0,    0,
                                                             0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xB9})},
    };
    for (const Case& c : cases) {
        uint8_t out[SRV_REPLY_SIZE];
        srv_put_reply(out, srv_reply_for(c.rq, c.length, c.cls, c.code));
        EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out), c.want);
    }
}

// The first 16 bytes are four big-endian words like those of a request. The last of them, 2,
// counts the two address bytes that follow, here 5 and 1.
TEST(SrvWire, NoticeHasRequestLayoutAndDeviceAddress) {
    uint8_t out[SRV_NOTICE_SIZE];
    srv_put_notice(out, SRV_NOTICE_REMOVED, 5, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out),
              bytes({0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 2, 5, 1}));
}

TEST(SrvWire, ServedCommands) {
    // Runs past 26 so that the upper end of the range is tested along with 0 and the gaps inside
    // it.
    for (uint32_t c = 0; c < 40; ++c) {
        bool want = c >= 1 && c <= 26 && c != 10 && c != 14 && c != 15 && c != 17 && c != 19;
        EXPECT_EQ(srv_command_served(c), want) << c;
    }
    // The low byte is that of command 1, so a test that dropped the upper bits would wrongly
    // accept it.
    EXPECT_FALSE(srv_command_served(0x80000001));
}

// The two leading bytes are the arguments 3 and 0, followed by the 18 descriptor bytes. Two-byte
// fields go out high byte first, so 0x1209 becomes 12 09.
TEST(SrvWire, DeviceEntrySwapsTheSixteenBitFields) {
    UsbDeviceDescriptor d{18, 1, 0x0200, 7, 1, 2, 64, 0x1209, 0x5050, 0x0100, 1, 2, 3, 1};
    uint8_t out[SRV_DEVICE_ENTRY_SIZE];
    srv_put_device_entry(out, 3, 0, d);
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out),
              bytes({3, 0, 18, 1, 2, 0, 7, 1, 2, 64, 0x12, 0x09, 0x50, 0x50, 1, 0, 1, 2, 3, 1}));
}

TEST(SrvWire, KeyListMustMatchItsAnnouncedSize) {
    // Four header bytes, the last being the count, then one 12-byte entry: 16 bytes in all.
    std::string narrow = std::string("QEV") + char(1) + char(2) + std::string(11, 'k');
    // A wide entry takes 22 bytes, which makes 26 with the header. The explicit length 2 is needed
    // because the literal starts with a NUL that would otherwise end the string.
    std::string wide = std::string("QEv") + char(1) + std::string("\0\3", 2) + std::string(20, 'w');
    struct Case {
        std::string wire;
        int result, wide, count;
    } cases[] = {
        {narrow, 0, 0, 1},
        {wide, 0, 1, 1},
        {std::string("QEV") + char(0), 0, 0, 0},
        {narrow.substr(0, narrow.size() - 1), -1, 0, 0}, // one byte short
        {narrow + "x", -1, 0, 0},                        // one byte over
        {"QEX" + narrow.substr(3), -1, 0, 0},            // unknown kind
        {"QE", -1, 0, 0},
        {std::string("QEv") + char(1) + std::string(12, 'k'), -1, 0, 0}, // narrow size, wide kind
    };
    for (const Case& c : cases) {
        // Starts from -1 so that a successful parse that left a field unset would not match the
        // expected values.
        SrvKeyList list{-1, -1, nullptr};
        int r = srv_parse_key_list(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size(),
                                   &list);
        EXPECT_EQ(r, c.result) << c.wire.size();
        // The fields are compared only after success; in the refused rows their values are mere
        // fillers.
        if (r == 0) {
            EXPECT_EQ(list.wide, c.wide);
            EXPECT_EQ(list.count, c.count);
        }
    }
}

// The two bytes of value, index and length differ from each other, so a swapped read would show:
// 03 EE must give 0x03EE, not 0xEE03.
TEST(SrvWire, SetupPacketFieldsAreBigEndian) {
    auto wire = bytes({0x80, 6, 0x03, 0xEE, 0x04, 0x09, 0x00, 0xFF});
    SrvSetup s = srv_parse_setup(wire.data());
    EXPECT_EQ(s.request_type, 0x80);
    EXPECT_EQ(s.request, 6);
    EXPECT_EQ(s.value, 0x03EE);
    EXPECT_EQ(s.index, 0x0409);
    EXPECT_EQ(s.length, 0x00FF);
}

TEST(SrvWire, OwnerInformationNeedsMoreThanEightBytes) {
    const uint8_t address[4] = {192, 0, 2, 7};
    uint8_t out[16] = {};
    // The record is five leading bytes plus the four of the address, so a buffer of 8 gets nothing
    // and the result is 0; with 9 the result is the size written.
    EXPECT_EQ(0, srv_put_owner_info(out, 8, address));
    EXPECT_EQ(9, srv_put_owner_info(out, 9, address));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), bytes({3, 4, 0, 0, 0, 192, 0, 2, 7}));
}

// The sets start at 18 and 30 and the data ends at 39. The requested length is measured against
// the end of the data, not of the set: 21 bytes from set 0 just fit, while 10 bytes from set 1
// would reach 40 and are refused. Index 2 with length 0 lands exactly on the end and is still
// accepted.
TEST(SrvWire, ConfigurationOffsetWalksByTotalLength) {
    // Device descriptor (18 bytes), then two sets of 12 and 9 bytes.
    std::vector<uint8_t> file(18, 0);
    file[0] = 18;
    auto first = bytes({9, 2, 12, 0, 1, 1, 0, 0xC0, 1, 0xAA, 0xBB, 0xCC});
    auto second = bytes({9, 2, 9, 0, 1, 2, 0, 0xC0, 1});
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), second.begin(), second.end());
    auto zero = file;
    // Clears the low byte of the first set's total length; the high byte is 0 already. Index 0 is
    // still found at 18, since no set has to be stepped over to reach it.
    zero[18 + 2] = 0; // a total length of 0 would never move on
    struct Case {
        const std::vector<uint8_t>* blob;
        int index;
        size_t length;
        long want;
    } cases[] = {
        {&file, 0, 9, 18},  {&file, 0, 21, 18}, {&file, 1, 9, 30},
        {&file, 1, 10, -1}, {&file, 2, 0, 39},  {&file, 3, 0, -1},
        {&zero, 1, 9, -1},  {&zero, 5, 1, -1},  {&zero, 0, 9, 18},
    };
    for (const Case& c : cases)
        EXPECT_EQ(srv_config_offset(c.blob->data(), c.blob->size(), c.index, c.length), c.want)
            << c.index << " " << c.length;
    // With no data even index 0 and length 0 fail, because the first set would start at 18, beyond
    // the end.
    EXPECT_EQ(srv_config_offset(file.data(), 0, 0, 0), -1);
}

} // namespace
