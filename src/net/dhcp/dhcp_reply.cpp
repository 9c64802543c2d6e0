// Checks and parses what a DHCP or BOOTP server sent; nothing here trusts a length field.
#include "net/dhcp/dhcp.h"

#include <cctype>
#include <cstring>

#include "params/params.h"

namespace {

// Turns received bytes into values the DHCP client can use. dhcp_frame_payload checks an IPv4
// frame and finds its UDP payload; dhcp_reply_parse reads such a payload's fixed BOOTP fields,
// then walks the options and hands each to take_option. dhcp_lease_times works on the parsed
// result, where the has_ flags tell a missing option from one sent as zero. Addresses keep network
// byte order, while times and lengths are converted to host order.
constexpr uint8_t COOKIE[4] = {0x63, 0x82, 0x53, 0x63};

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t load_be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Copies a text option, cut to capacity - 1; trailing zero bytes (some servers send them) are
// dropped, an embedded zero byte makes the text empty (it would hide the rest).
void take_text(const uint8_t* value, size_t length, char* out, size_t capacity) {
    while (length > 0 && value[length - 1] == 0)
        --length;
    if (memchr(value, 0, length)) length = 0;
    // Capacity must be at least 1, or the subtraction wraps and the cut no longer happens.
    if (length > capacity - 1) length = capacity - 1;
    memcpy(out, value, length);
    out[length] = 0;
}

// A numeric option shorter than its type needs leaves its field as it was; when a code repeats,
// the last usable value stays.
void take_option(DhcpReply* r, uint8_t code, const uint8_t* v, size_t n) {
    switch (code) {
    case 1:
        if (n >= 4) r->netmask = load32(v);
        break;
    case 2:
        if (n >= 4) {
            r->has_time_offset = true;
            // The offset is signed: 0xFFFFF1F0 becomes -3600, an hour behind.
            r->time_offset = static_cast<int32_t>(load_be32(v));
        }
        break;
    case 3:
        if (n >= 4) r->router = load32(v);
        break;
    case 6:
        if (n >= 4) r->dns[0] = load32(v);
        if (n >= 8) r->dns[1] = load32(v + 4);
        break;
    case 12:
        take_text(v, n, r->host_name, sizeof r->host_name);
        break;
    case 15:
        take_text(v, n, r->domain, sizeof r->domain);
        break;
    case 42:
        if (n >= 4) r->ntp_server = load32(v);
        break;
    case 51:
        if (n >= 4) r->has_lease = true, r->lease = load_be32(v);
        break;
    case 53:
        if (n >= 1) r->message_type = v[0];
        break;
    case 54:
        if (n >= 4) r->server_id = load32(v);
        break;
    case 58:
        if (n >= 4) r->has_t1 = true, r->t1 = load_be32(v);
        break;
    case 59:
        if (n >= 4) r->has_t2 = true, r->t2 = load_be32(v);
        break;
    case 69:
        if (n >= 4) r->smtp_server = load32(v);
        break;
    default:
        break;
    }
}

} // namespace

// After a false result, out may still hold the fixed fields and the options read before the
// malformed one.
bool dhcp_reply_parse(const uint8_t* m, size_t length, DhcpReply* out) {
    *out = DhcpReply{};
    if (!m || length < BOOTP_FIXED_SIZE) return false;
    out->op = m[0];
    memcpy(&out->xid, m + 4, 4);
    out->yiaddr = load32(m + 16);
    out->siaddr = load32(m + 20);
    out->giaddr = load32(m + 24);
    memcpy(out->chaddr, m + 28, 6);
    if (length < BOOTP_OPTIONS_OFFSET || memcmp(m + BOOTP_COOKIE_OFFSET, COOKIE, 4) != 0)
        return true; // a plain BOOTP reply without options
    out->has_cookie = true;
    size_t at = BOOTP_OPTIONS_OFFSET;
    // Options that fill the data without an end marker (255) are accepted too.
    while (at < length) {
        uint8_t code = m[at];
        if (code == 255) break;
        if (code == 0) {
            ++at;
            continue;
        }
        if (at + 1 >= length) return false; // no room for the length byte
        size_t n = m[at + 1];
        // With at = 240 and n = 4, length must be at least 246.
        if (at + 2 + n > length) return false; // the value runs past the data
        take_option(out, code, m + at + 2, n);
        at += 2 + n;
    }
    return true;
}

bool dhcp_frame_payload(const uint8_t* f, size_t length, const uint8_t** payload,
                        size_t* payload_length) {
    if (!f || length < 20 || (f[0] >> 4) != 4) return false;
    // The low nibble counts 32-bit words: 5 gives the minimum header of 20 bytes.
    size_t header = size_t(f[0] & 0x0F) * 4;
    if (header < 20 || header + 8 > length) return false;
    if (f[9] != 17) return false;
    // The mask covers the more-fragments bit and the 13-bit offset, so a frame with only
    // don't-fragment (0x4000) passes.
    if ((load_be16(f + 6) & 0x3FFF) != 0) return false; // a fragment (or more to come)
    size_t total = load_be16(f + 2);
    // The frame may be longer than the datagram, as with link padding, so the UDP length is
    // checked against total.
    if (total < header + 8 || total > length) return false;
    const uint8_t* udp = f + header;
    if (load_be16(udp + 2) != DHCP_CLIENT_PORT) return false;
    size_t udp_length = load_be16(udp + 4);
    if (udp_length < 8 || header + udp_length > total) return false;
    if (udp_length - 8 < BOOTP_FIXED_SIZE) return false;
    *payload = udp + 8;
    *payload_length = udp_length - 8;
    return true;
}

LeaseTimes dhcp_lease_times(const DhcpReply& r) {
    LeaseTimes t;
    if (!r.has_lease || r.lease == 0xFFFFFFFFu) return t; // none or infinite: no timers
    t.lease = r.lease < DHCP_LEASE_CAP ? r.lease : DHCP_LEASE_CAP;
    // Without T1 and T2, a lease of 3600 gives 1800 and 3150. A zero timer counts as missing.
    t.t1 = (r.has_t1 && r.t1 != 0) ? (r.t1 < DHCP_TIMER_CAP ? r.t1 : DHCP_TIMER_CAP) : t.lease / 2;
    t.t2 = (r.has_t2 && r.t2 != 0) ? (r.t2 < DHCP_TIMER_CAP ? r.t2 : DHCP_TIMER_CAP)
                                   : static_cast<uint32_t>(uint64_t(t.lease) * 7 / 8);
    // T2 is cut first so that T1 <= T2 <= lease holds: lease 600, T2 800 and T1 900 all end at
    // 600.
    if (t.t2 > t.lease) t.t2 = t.lease;
    if (t.t1 > t.t2) t.t1 = t.t2;
    return t;
}

bool dhcp_name_acceptable(const char* name) {
    if (!name || !*name) return false;
    // A leading digit is allowed (RFC 1123); a trailing dot is not a host name's.
    size_t len = strlen(name);
    // The empty name was refused above, so len - 1 cannot wrap.
    if (name[len - 1] == '.') return false;
    return dns_name_valid(name);
}
