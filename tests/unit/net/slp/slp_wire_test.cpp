// SLP service requests: what is taken from them, which are dropped, and the exact reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/slp/slp.h"

namespace {

// A service request as the management tool sends it (XID 0x1234, language "en").
std::vector<uint8_t> request(const std::string& predicate, const std::string& previous = "") {
    // Bytes 2 and 3 are the total length, left at zero until the message is complete. The 12 bytes
    // end with the XID, and the two length-prefixed texts follow: previous responders, then the
    // predicate.
    std::vector<uint8_t> m = {1, 1, 0, 0, 0, 0, 'e', 'n', 0, 3, 0x12, 0x34};
    m.push_back(static_cast<uint8_t>(previous.size() >> 8));
    m.push_back(static_cast<uint8_t>(previous.size()));
    m.insert(m.end(), previous.begin(), previous.end());
    m.push_back(static_cast<uint8_t>(predicate.size() >> 8));
    m.push_back(static_cast<uint8_t>(predicate.size()));
    m.insert(m.end(), predicate.begin(), predicate.end());
    // Done last, because the total counts the header and both texts. Like the other lengths it is
    // stored high byte first.
    m[2] = static_cast<uint8_t>(m.size() >> 8);
    m[3] = static_cast<uint8_t>(m.size());
    return m;
}

SlpDevice device() {
    SlpDevice d{};
    d.default_name = "PS-0A1B2C";
    d.product_name = "QEV PS1";
    const uint8_t ip[4] = {192, 0, 2, 1};
    memcpy(d.ip, ip, 4);
    // Major and minor number take the top two bytes and the last number the low bits, so this
    // value appears as 3.4.17 in the reply. The project 0x123 appears there as four hex digits,
    // 0123.
    d.release = 3u << 24 | 4u << 16 | 17;
    d.hw_project = 0x123;
    d.hw_major = 2;
    d.hw_minor = 1;
    return d;
}

TEST(SlpParse, TakesTheAttributesOfTheWhereClause) {
    // Mixes the accepted spellings: keys in either case, blanks around "==" and after a comma, and
    // brackets around one term. The bracket must not end up in the name, the name keeps its lower
    // case, and the unknown OTHER is passed over without failing the request.
    auto m = request("service:x-qevps:/DEFAULT/(X-QEV-NAME == ps-0a1b2c),x-qev-ip==192.0.2.9,"
                     "X-QEV-IPMASK==255.255.0.0, X-QEV-IPGATE==192.0.2.254, OTHER==1/");
    SlpQuery q;
    ASSERT_TRUE(slp_parse_request(m.data(), m.size(), &q));
    EXPECT_TRUE(q.has_name);
    EXPECT_STREQ(q.name, "ps-0a1b2c");
    const uint8_t ip[4] = {192, 0, 2, 9}, mask[4] = {255, 255, 0, 0}, gate[4] = {192, 0, 2, 254};
    EXPECT_TRUE(q.has_ip && memcmp(q.ip, ip, 4) == 0);
    EXPECT_TRUE(q.has_mask && memcmp(q.mask, mask, 4) == 0);
    EXPECT_TRUE(q.has_gate && memcmp(q.gate, gate, 4) == 0);
}

TEST(SlpParse, DropsMalformedRequests) {
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
    };
    // A valid request of 42 bytes. The cases made from it change one thing each, and the end of
    // the test checks that it is accepted itself, so a refusal comes from the change.
    auto good = request("service:x-qevps:/DEFAULT//");
    auto longer_total = good;
    // The header now claims 43 bytes where 42 were received.
    longer_total[3] = static_cast<uint8_t>(good.size() + 1);
    auto short_predicate = good;
    short_predicate.pop_back();
    // The total is corrected to 41 so that it agrees with the data again. What remains wrong is
    // the predicate length, which still says 26 with only 25 bytes left.
    short_predicate[3] = static_cast<uint8_t>(short_predicate.size());
    auto big_previous = good;
    // Byte 12 is the high byte of the previous responders' length, which becomes 0xFF00 or 65280,
    // far more than the message holds.
    big_previous[12] = 0xFF;
    auto reply = good;
    reply[1] = 2;
    auto version2 = good;
    version2[0] = 2;
    // The limits are passed narrowly where possible: 256 for an address number, 121 characters for
    // a name. The predicate with 1010 letters is 1035 bytes long. The NUL case gives its length,
    // 21, because a string made from the bare literal would end at the NUL.
    std::vector<Case> cases = {
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"length beyond the datagram", longer_total},
        {"predicate beyond the message", short_predicate},
        {"previous responders beyond the message", big_previous},
        {"not a request", reply},
        {"version 2", version2},
        {"other service type", request("service:printer:/DEFAULT//")},
        {"no scope end", request("service:x-qevps:/DEFAULT")},
        {"predicate over 1024", request("service:x-qevps:/DEFAULT/" + std::string(1010, 'a'))},
        {"address with three numbers", request("service:x-qevps:/x/X-QEV-IP==192.0.2/")},
        {"address number over 255", request("service:x-qevps:/x/X-QEV-IP==192.0.2.256/")},
        {"name over 120", request("service:x-qevps:/x/X-QEV-NAME==" + std::string(121, 'n'))},
        {"embedded NUL", request(std::string("service:x-qevps:/x/\0/", 21))},
    };
    for (const auto& c : cases) {
        SlpQuery q;
        EXPECT_FALSE(slp_parse_request(c.message.data(), c.message.size(), &q)) << c.what;
    }
    SlpQuery q;
    EXPECT_TRUE(slp_parse_request(good.data(), good.size(), &q));
}

TEST(SlpDecide, AddressChangeOnlyForThisDeviceWithoutPassword) {
    struct Case {
        const char* where;
        bool password;
        bool answer, change;
        uint8_t last; // last octet of the address in the reply
    };
    // A change needs the device's own name, no password and a usable new address. Another name
    // gets no answer at all. With the right name but a password, or with a zero, unchanged,
    // multicast or broadcast address, the request is still answered and the address stays at
    // 192.0.2.1.
    const Case cases[] = {
        {"", false, true, false, 1},
        {"X-QEV-IP==192.0.2.9", false, true, false, 1}, // not addressed by name
        {"X-QEV-NAME==other,X-QEV-IP==192.0.2.9", false, false, false, 1},
        {"X-QEV-NAME==PS-0A1B2C,X-QEV-IP==192.0.2.9", false, true, true, 9},
        {"X-QEV-NAME==PS-0A1B2C,X-QEV-IP==192.0.2.9", true, true, false, 1},
        {"X-QEV-NAME==PS-0A1B2C,X-QEV-IP==0.0.0.0", false, true, false, 1},
        {"X-QEV-NAME==PS-0A1B2C,X-QEV-IP==192.0.2.1", false, true, false, 1},
        {"X-QEV-NAME==PS-0A1B2C,X-QEV-IP==224.0.1.22", false, true, false, 1},
        {"X-QEV-NAME==PS-0A1B2C,X-QEV-IP==255.255.255.255", false, true, false, 1},
    };
    for (const auto& c : cases) {
        auto m = request(std::string("service:x-qevps:/DEFAULT/") + c.where + "/");
        SlpQuery q;
        ASSERT_TRUE(slp_parse_request(m.data(), m.size(), &q)) << c.where;
        SlpDevice d = device();
        d.password_set = c.password;
        SlpDecision r = slp_decide(q, d);
        EXPECT_EQ(r.answer, c.answer) << c.where;
        EXPECT_EQ(r.change, c.change) << c.where;
        // Checked for unanswered requests too: without a change the decision holds the device's
        // current address.
        EXPECT_EQ(r.address[3], c.last) << c.where;
    }
}

TEST(SlpReply, ExactBytes) {
    auto m = request("service:x-qevps:/DEFAULT//");
    SlpQuery q;
    ASSERT_TRUE(slp_parse_request(m.data(), m.size(), &q));
    SlpDevice d = device();
    char url[512];
    // The returned length leaves out the terminator, so it can be used directly as the length of
    // the text.
    size_t n = slp_url(d, d.ip, url, sizeof url);
    const std::string want =
        "service:x-qevps://192.0.2.1;x-qev-name=PS-0A1B2C;x-qev-mode=prot;x-qev-ver=3.4.17;"
        "x-qev-nettype=ETHER;x-qev-swid=1;x-qev-product=QEV PS1;x-qev-project=0123:2.1";
    EXPECT_EQ(std::string(url, n), want);
    uint8_t reply[600];
    size_t len = slp_build_reply(q, url, reply, sizeof reply);
    // The reply is a 20-byte head and the URL without a terminator. Here that is 20 + 159 = 179,
    // so both lengths in the head fit in their low byte and the high bytes are 0. The XID 0x1234
    // comes back from the request.
    ASSERT_EQ(len, 20 + want.size());
    const uint8_t head[20] = {1,    2,    0,    static_cast<uint8_t>(len),
                              0,    0,    'e',  'n',
                              0,    3,    0x12, 0x34,
                              0,    0,    0,    1,
                              0x2A, 0x30, 0,    static_cast<uint8_t>(want.size())};
    EXPECT_EQ(memcmp(reply, head, 20), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 20), want.size()), want);
    EXPECT_EQ(slp_build_reply(q, url, reply, len - 1), 0u); // never past the buffer
}

TEST(SlpReply, LimitedAccessAndWireless) {
    SlpDevice d = device();
    // Access control alone does not add the mark; it appears only once a password is set as well.
    d.access_control = true;
    d.wireless = true;
    char url[512];
    ASSERT_GT(slp_url(d, d.ip, url, sizeof url), 0u);
    EXPECT_EQ(std::string(url).find(";x-limited-access"), std::string::npos); // no password
    d.password_set = true;
    size_t n = slp_url(d, d.ip, url, sizeof url);
    EXPECT_NE(std::string(url).find("x-qev-nettype=WLAN"), std::string::npos);
    // The mark is 17 characters with its semicolon and must be the last thing in the URL.
    EXPECT_EQ(std::string(url, n).substr(n - 17), ";x-limited-access");
    // A URL that does not fit gives 0, not a shortened text.
    EXPECT_EQ(slp_url(d, d.ip, url, 40), 0u);
}

} // namespace
