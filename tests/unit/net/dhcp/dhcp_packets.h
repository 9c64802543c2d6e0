// Builds BOOTP/DHCP replies and the IPv4/UDP frames around them for the client's tests.
#pragma once
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The result is in network byte order, as the message fields hold it, so it can be copied in and
// compared without swapping.
inline uint32_t ip4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

struct ReplyBuilder {
    // 236 bytes of fixed fields plus 4 for the cookie; options are appended from 240. Tests take m
    // directly when they want a message without option 255.
    Bytes m = Bytes(240, 0);

    // xid and yiaddr are copied as they are in memory. Without the cookie its four bytes stay zero
    // and the size is still 240.
    ReplyBuilder(uint32_t xid, const uint8_t mac[6], uint32_t yiaddr, bool cookie = true) {
        m[0] = 2;
        m[1] = 1;
        m[2] = 6;
        memcpy(&m[4], &xid, 4);
        memcpy(&m[16], &yiaddr, 4);
        memcpy(&m[28], mac, 6);
        if (cookie) {
            const uint8_t c[4] = {0x63, 0x82, 0x53, 0x63};
            memcpy(&m[236], c, 4);
        }
    }
    // The length is a single byte, so a value must not exceed 255 bytes.
    ReplyBuilder& opt(uint8_t code, const Bytes& value) {
        m.push_back(code);
        m.push_back(static_cast<uint8_t>(value.size()));
        m.insert(m.end(), value.begin(), value.end());
        return *this;
    }
    ReplyBuilder& type(int t) { return opt(53, {static_cast<uint8_t>(t)}); }
    ReplyBuilder& addr(uint8_t code, const char* text) {
        uint32_t a = ip4(text);
        auto* p = reinterpret_cast<const uint8_t*>(&a);
        return opt(code, Bytes(p, p + 4));
    }
    // Takes a host-order number and writes it big-endian: 600 becomes 0, 0, 2, 88.
    ReplyBuilder& u32(uint8_t code, uint32_t v) {
        return opt(code, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    ReplyBuilder& text(uint8_t code, const std::string& s) {
        return opt(code, Bytes(s.begin(), s.end()));
    }
    // Adds bytes without code or length, for pads and malformed options.
    ReplyBuilder& raw(std::initializer_list<uint8_t> bytes) {
        m.insert(m.end(), bytes);
        return *this;
    }
    Bytes end() {
        Bytes out = m;
        out.push_back(255);
        return out;
    }
};

// An IPv4/UDP frame (no link header) carrying payload to port `dport`.
inline Bytes udp_frame(const Bytes& payload, uint16_t dport = 68, uint8_t protocol = 17,
                       uint8_t ihl = 5) {
    // ihl counts 4-byte words: 5 gives 20 bytes, 6 gives 24 with four zero option bytes. Both
    // checksums stay zero.
    size_t header = size_t(ihl) * 4;
    size_t total = header + 8 + payload.size();
    Bytes f(total, 0);
    f[0] = static_cast<uint8_t>(0x40 | ihl);
    f[2] = uint8_t(total >> 8);
    f[3] = uint8_t(total);
    f[8] = 64;
    f[9] = protocol;
    uint8_t* u = &f[header];
    u[0] = 0;
    u[1] = 67;
    u[2] = uint8_t(dport >> 8);
    u[3] = uint8_t(dport);
    size_t ulen = 8 + payload.size();
    u[4] = uint8_t(ulen >> 8);
    u[5] = uint8_t(ulen);
    memcpy(u + 8, payload.data(), payload.size());
    return f;
}
