// The messages the client sends (DISCOVER, REQUEST, DECLINE, BOOTP request) and the IPv4/UDP
// frame that carries them while the device may have no usable address.
#include "net/dhcp/dhcp.h"

#include <cstring>
#include <sys/random.h>

#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

namespace {

constexpr uint8_t COOKIE[4] = {0x63, 0x82, 0x53, 0x63};

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

void store_be16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Appends options after the cookie; always leaves room for the end option.
class OptionWriter {
  public:
    explicit OptionWriter(uint8_t* message)
        : at_(message + BOOTP_OPTIONS_OFFSET), end_(message + BOOTP_MESSAGE_SIZE - 1) {}
    void add(uint8_t code, const void* value, size_t length) {
        if (length > 255 || at_ + 2 + length > end_) return;
        *at_++ = code;
        *at_++ = static_cast<uint8_t>(length);
        memcpy(at_, value, length);
        at_ += length;
    }
    void add_byte(uint8_t code, uint8_t value) { add(code, &value, 1); }
    void add_address(uint8_t code, uint32_t address) { add(code, &address, 4); }
    void finish() { *at_ = 255; }

  private:
    uint8_t* at_;
    uint8_t* end_;
};

// A fresh message with the fixed fields, a new xid and the seconds since the start.
void begin(DhcpClient& c, uint16_t flags) {
    uint8_t* m = c.message;
    memset(m, 0, BOOTP_MESSAGE_SIZE);
    m[0] = 1; // request
    m[1] = 1; // Ethernet
    m[2] = 6;
    // An unpredictable xid: a host on the link cannot guess it to slip in a reply.
    uint32_t xid = 0;
    if (getrandom(&xid, sizeof xid, GRND_NONBLOCK) != sizeof xid)
        xid = static_cast<uint32_t>(clock_ticks()) * 2654435761u;
    c.xid = xid;
    memcpy(m + 4, &xid, 4);
    Ticks elapsed = (clock_ticks() - c.start) / TICKS_PER_SECOND;
    store_be16(m + 8, elapsed < 0 ? 0 : (elapsed > 0xFFFF ? 0xFFFF : uint32_t(elapsed)));
    store_be16(m + 10, flags);
    memcpy(m + 28, c.mac, 6);
    memcpy(m + BOOTP_COOKIE_OFFSET, COOKIE, 4);
}

void set_ciaddr(DhcpClient& c, uint32_t address) {
    memcpy(c.message + 12, &address, 4);
}

// Host name (with its terminating zero byte) and client identifier, in every DHCP message.
void add_identity(DhcpClient& c, OptionWriter& w) {
    const char* name = params_sys_name();
    if (*name) w.add(12, name, strnlen(name, 254) + 1);
    uint8_t id[7] = {1};
    memcpy(id + 1, c.mac, 6);
    w.add(61, id, sizeof id);
}

} // namespace

void dhcp_build_discover(DhcpClient& c) {
    begin(c, 0x8000);
    uint32_t previous = load32(ip_settings().last_lease);
    OptionWriter w(c.message);
    w.add_byte(53, DHCPDISCOVER);
    static const uint8_t wanted[] = {1, 3, 12};
    w.add(55, wanted, sizeof wanted);
    add_identity(c, w);
    if (previous != 0) w.add_address(50, previous); // ask for the address of the last lease
    w.finish();
}

void dhcp_build_request(DhcpClient& c, bool after_offer, bool renew) {
    begin(c, renew ? 0 : 0x8000);
    OptionWriter w(c.message);
    w.add_byte(53, DHCPREQUEST);
    static const uint8_t wanted[] = {1, 3, 6, 15, 7, 51, 54, 58, 59, 12, 69, 42, 2};
    w.add(55, wanted, sizeof wanted);
    bool extending = c.state == DHCP_BOUND || c.state == DHCP_RENEWING;
    if (extending) {
        // Renewing and rebinding: the lease's address in ciaddr, no server id or requested
        // address (RFC 2131 4.3.2).
        set_ciaddr(c, c.offered);
    } else {
        uint32_t previous = load32(ip_settings().last_lease);
        uint32_t requested = after_offer ? c.offered : (previous ? previous : c.offered);
        if (c.server != 0 && after_offer) w.add_address(54, c.server);
        if (requested != 0) w.add_address(50, requested);
    }
    add_identity(c, w);
    w.finish();
}

void dhcp_build_decline(DhcpClient& c) {
    begin(c, 0x8000);
    OptionWriter w(c.message);
    w.add_byte(53, DHCPDECLINE);
    w.add_address(50, c.offered);
    if (c.server != 0) w.add_address(54, c.server);
    add_identity(c, w);
    w.finish();
}

void bootp_build_request(DhcpClient& c) {
    begin(c, 0x8000);
    c.message[BOOTP_OPTIONS_OFFSET] = 255;
}

uint32_t ip_checksum_partial(const uint8_t* data, size_t length, uint32_t sum) {
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (uint32_t(data[i]) << 8) | data[i + 1];
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

void dhcp_build_frame(const uint8_t message[BOOTP_MESSAGE_SIZE], uint8_t f[DHCP_FRAME_SIZE]) {
    memset(f, 0, 28);
    f[0] = 0x45;
    store_be16(f + 2, DHCP_FRAME_SIZE);
    f[8] = 64; // TTL
    f[9] = 17;
    memset(f + 16, 0xFF, 4); // to 255.255.255.255 from 0.0.0.0
    store_be16(f + 10, ~ip_checksum_partial(f, 20, 0) & 0xFFFF);
    uint8_t* udp = f + 20;
    const uint32_t udp_length = 8 + BOOTP_MESSAGE_SIZE;
    store_be16(udp, DHCP_CLIENT_PORT);
    store_be16(udp + 2, DHCP_SERVER_PORT);
    store_be16(udp + 4, udp_length);
    memcpy(udp + 8, message, BOOTP_MESSAGE_SIZE);
    uint8_t pseudo[12] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 17, 0, 0};
    store_be16(pseudo + 10, udp_length);
    uint32_t sum = ip_checksum_partial(pseudo, sizeof pseudo, 0);
    sum = ip_checksum_partial(udp, udp_length, sum);
    uint16_t check = static_cast<uint16_t>(~sum & 0xFFFF);
    store_be16(udp + 6, check == 0 ? 0xFFFF : check); // 0 would mean "no checksum"
}
