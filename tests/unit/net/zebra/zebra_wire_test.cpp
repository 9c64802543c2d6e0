// Zebra discovery: request parsing, the scrambled community fields, the reply record layout
// and the quiet period.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/zebra/zebra.h"

namespace {

// These are the last three bytes of the MAC address in device(), the part by which a request names
// a single print server.
const uint8_t OWN_TAIL[3] = {0x0A, 0x1B, 0x2C};

// The count is written low byte first and is independent of the tails, so that a test can announce
// more or fewer entries than the message carries.
std::vector<uint8_t> discover(uint16_t count, const std::vector<std::vector<uint8_t>>& tails) {
    std::vector<uint8_t> m = {
        0x2E, 0x2C, 0x3A, 1, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    for (const auto& t : tails)
        m.insert(m.end(), t.begin(), t.end());
    return m;
}

// The tool's side: reverses the scrambling with the same key.
std::string unscramble(const uint8_t* field, uint8_t key) {
    uint8_t out[ZEBRA_FIELD];
    out[0] = field[0] ^ key;
    // Each step uses the previous scrambled byte, not the decoded one, so the field can be read
    // front to back without undoing anything first. XOR with the same two values cancels the
    // scrambling.
    for (size_t i = 1; i < ZEBRA_FIELD; ++i)
        out[i] = static_cast<uint8_t>(((field[i - 1] + 5) & 0xFF) ^ field[i] ^ key);
    // The bound of 32 ends the text even when a field carries no NUL.
    return std::string(reinterpret_cast<char*>(out), strnlen(reinterpret_cast<char*>(out), 32));
}

ZebraDevice device() {
    ZebraDevice d{};
    d.hw_project = 302;
    d.product_name = "QEV PS1";
    d.year = 2019;
    d.month = 7;
    // The release packs three numbers into one value: 3 in the top byte, 4 in the next and 17
    // below. The reply prints them as 3.4.17.
    d.release = 3u << 24 | 4u << 16 | 17;
    const uint8_t mac[6] = {0x00, 0xC0, 0xEB, 0x0A, 0x1B, 0x2C};
    memcpy(d.mac, mac, 6);
    d.serial_no = 4711;
    d.dhcp = true;
    const uint8_t ip[4] = {192, 0, 2, 1}, mask[4] = {255, 255, 255, 0}, gate[4] = {192, 0, 2, 254};
    memcpy(d.ip, ip, 4);
    memcpy(d.mask, mask, 4);
    memcpy(d.gate, gate, 4);
    d.default_name = "PS-0A1B2C";
    d.link_text = "100 Mbit/s full duplex";
    d.community = "vostek";
    d.ports = 2;
    d.models[0] = "ZT410";
    d.models[1] = "A-model-name-longer-than-16";
    return d;
}

TEST(ZebraParse, Requests) {
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        bool ok;
        uint8_t command;
        bool lists_own;
    };
    // Both commands carry the MAC tail after the four leading bytes, and the address command adds
    // four more, which gives 11 and 7 bytes. The table also tries each with its last byte missing,
    // which must be refused.
    auto set = std::vector<uint8_t>{0x2E, 0x2C, 0x3A, 2, 0x0A, 0x1B, 0x2C, 192, 0, 2, 7};
    auto restart = std::vector<uint8_t>{0x2E, 0x2C, 0x3A, 3, 0x0A, 0x1B, 0x2C};
    const Case cases[] = {
        {"empty discover", discover(0, {}), true, 1, false},
        {"own tail listed", discover(2, {{1, 2, 3}, {0x0A, 0x1B, 0x2C}}), true, 1, true},
        {"count beyond the datagram", discover(500, {{0x0A, 0x1B, 0x2C}}), true, 1, true},
        {"own tail past the count", discover(1, {{1, 2, 3}, {0x0A, 0x1B, 0x2C}}), true, 1, false},
        {"partial entry", discover(1, {{0x0A, 0x1B}}), true, 1, false},
        {"set address", set, true, 2, false},
        {"short set address", std::vector<uint8_t>(set.begin(), set.end() - 1), false, 0, false},
        {"restart", restart, true, 3, false},
        {"short restart", std::vector<uint8_t>(restart.begin(), restart.end() - 1), false, 0,
         false},
        {"five bytes", {0x2E, 0x2C, 0x3A, 1, 0}, false, 0, false},
        {"wrong magic", {0x3A, 0x2C, 0x2E, 1, 0, 0}, false, 0, false},
        {"unknown command", {0x2E, 0x2C, 0x3A, 9, 0, 0, 0, 0, 0, 0, 0}, false, 0, false},
    };
    for (const auto& c : cases) {
        ZebraRequest r;
        // The search for the own tail is bounded twice. With a count of 500 and one entry, the
        // datagram's size ends it; with a count of 1 and two entries, the count does, and the
        // second entry is not seen. Two bytes of an entry never match.
        EXPECT_EQ(zebra_parse_request(c.message.data(), c.message.size(), OWN_TAIL, &r), c.ok)
            << c.what;
        // A refused request promises nothing about r, so its fields are not read.
        if (!c.ok) continue;
        EXPECT_EQ(r.command, c.command) << c.what;
        EXPECT_EQ(r.lists_own, c.lists_own) << c.what;
    }
    ZebraRequest r;
    ASSERT_TRUE(zebra_parse_request(set.data(), set.size(), OWN_TAIL, &r));
    EXPECT_EQ(memcmp(r.mac_tail, OWN_TAIL, 3), 0);
    const uint8_t address[4] = {192, 0, 2, 7};
    EXPECT_EQ(memcmp(r.address, address, 4), 0);
}

TEST(ZebraScramble, FollowsTheChainAndReverses) {
    // The remaining bytes are zero and get scrambled too. With key 0x10, 'a' (0x61) becomes 0x71,
    // 'b' becomes 0x76 ^ 0x62 ^ 0x10 = 0x04, and the first padding byte becomes 0x09 ^ 0x10 =
    // 0x19.
    uint8_t field[ZEBRA_FIELD] = {'a', 'b'};
    zebra_scramble(field, 0x10);
    EXPECT_EQ(field[0], 'a' ^ 0x10);
    EXPECT_EQ(field[1], static_cast<uint8_t>(((field[0] + 5) & 0xFF) ^ 'b' ^ 0x10));
    EXPECT_EQ(field[2], static_cast<uint8_t>(((field[1] + 5) & 0xFF) ^ 0x10));
    EXPECT_EQ(unscramble(field, 0x10), "ab");
}

TEST(ZebraReply, LayoutWithTwoPorts) {
    ZebraDevice d = device();
    uint8_t r[ZEBRA_REPLY_MAX];
    // The port entries start at 357 and take 18 bytes each, with one closing byte after them: 357
    // + 2 x 18 + 1 = 394.
    ASSERT_EQ(zebra_build_reply(d, r, sizeof r), 394u);
    // The reply opens with the request's three magic bytes in reverse order.
    const uint8_t head[4] = {0x3A, 0x2C, 0x2E, 0x03};
    EXPECT_EQ(memcmp(r, head, 4), 0);
    auto text = [&](size_t at, size_t n) {
        return std::string(reinterpret_cast<char*>(r + at), n);
    };
    // The explicit length keeps the NUL padding in the expected string; without it the comparison
    // would stop at "302".
    EXPECT_EQ(text(4, 8), std::string("302\0\0\0\0\0", 8));
    EXPECT_EQ(text(12, 20), std::string("QEV PS1") + std::string(13, '\0'));
    EXPECT_EQ(text(32, 7), std::string("9210A\0\0", 7)); // year 2019, July: 7 x 30
    EXPECT_EQ(text(39, 10), std::string("3.4.17\0\0\0\0", 10));
    EXPECT_EQ(text(49, 5), std::string("ZBR\0\0", 5));
    EXPECT_EQ(memcmp(r + 54, d.mac, 6), 0);
    // The project number 302 is followed by the serial number filled to five digits, 04711.
    EXPECT_EQ(text(60, 10), std::string("30204711\0\0", 10));
    EXPECT_EQ(r[70], 1);
    EXPECT_EQ(r[71], 0);
    EXPECT_EQ(memcmp(r + 72, d.ip, 4), 0);
    EXPECT_EQ(memcmp(r + 76, d.mask, 4), 0);
    EXPECT_EQ(memcmp(r + 80, d.gate, 4), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(r + 84), "PS-0A1B2C@100 Mbit/s full duplex");
    // The same community is sent twice under different keys, so each field has to be reversed with
    // its own.
    EXPECT_EQ(unscramble(r + 212, 192), "vostek");
    EXPECT_EQ(unscramble(r + 244, 1), "vostek");
    EXPECT_EQ(text(276, 80), "None" + std::string(76, '\0'));
    EXPECT_EQ(r[356], 2);
    EXPECT_EQ(r[357], 1);
    EXPECT_EQ(r[358], 1);
    EXPECT_EQ(text(359, 16), "ZT410" + std::string(11, '\0'));
    EXPECT_EQ(r[375], 1);
    EXPECT_EQ(r[376], 1);
    EXPECT_EQ(text(377, 16), "A-model-name-lon"); // cut at the field, not terminated
    EXPECT_EQ(r[393], 0);
}

TEST(ZebraReply, PasswordNeverSentAndFieldsBounded) {
    ZebraDevice d = device();
    d.password_set = true;
    d.ports = 9; // at most four entries
    std::string long_name(300, 'n');
    d.default_name = long_name.c_str();
    d.product_name = "A product name of more than twenty";
    uint8_t r[ZEBRA_REPLY_MAX + 8];
    // The eight extra bytes hold a pattern, so a write past the announced capacity shows.
    memset(r, 0xEE, sizeof r);
    // Nine ports are cut to four entries, and a reply with four fills ZEBRA_REPLY_MAX exactly.
    ASSERT_EQ(zebra_build_reply(d, r, ZEBRA_REPLY_MAX), ZEBRA_REPLY_MAX);
    EXPECT_EQ(r[ZEBRA_REPLY_MAX], 0xEE);
    EXPECT_EQ(r[356], 4);
    EXPECT_EQ(unscramble(r + 212, 192), "vostek");
    EXPECT_EQ(unscramble(r + 244, 1), ""); // the second field stays empty
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 12), 20), "A product name of mo");
    // The name takes up all 128 bytes up to the community field at 212, leaving no room for the @,
    // the link text or a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 84), 128), std::string(128, 'n'));
    // One byte too few gives 0, not a shortened reply.
    EXPECT_EQ(zebra_build_reply(d, r, ZEBRA_REPLY_MAX - 1), 0u);
}

TEST(ZebraQuietPeriod, SilencesOnePortForThirtyThousandTicks) {
    ZebraQuiet q;
    EXPECT_TRUE(zebra_discover_answered(&q, 4201, false, 100));
    EXPECT_FALSE(zebra_discover_answered(&q, 4201, true, 100)); // own tail listed
    EXPECT_FALSE(zebra_discover_answered(&q, 4201, false, 200));
    // Answering port 5000 leaves the silence of port 4201 in force, as the next check shows.
    EXPECT_TRUE(zebra_discover_answered(&q, 5000, false, 200)); // another port is answered
    EXPECT_FALSE(zebra_discover_answered(&q, 4201, false, 100 + 30000 - 1));
    // The period is counted from tick 100. The refused request at 200 did not extend it, or this
    // one would still be silent.
    EXPECT_TRUE(zebra_discover_answered(&q, 4201, false, 100 + 30000));
}

} // namespace
