// Zebra discovery request parsing, reply record building and the quiet period.
#include <cstdio>
#include <cstring>

#include "net/zebra/zebra.h"

namespace {

// Decodes discovery requests, lays out the reply record at fixed offsets and decides which
// discovers stay unanswered. It works only on what the caller passes in: the own MAC tail, the
// device description, the quiet state and the clock. Parsing comes first, because its lists_own
// result feeds the quiet decision, and a reply is built only after that.
constexpr uint8_t REQUEST_MAGIC[3] = {0x2E, 0x2C, 0x3A};
constexpr uint8_t REPLY_MAGIC[3] = {0x3A, 0x2C, 0x2E};

// Copies at most `size` bytes of `text` into a NUL-padded field (no terminator when full).
void put_text(uint8_t* field, size_t size, const char* text) {
    // A null text leaves the field as it was, which in the reply means zeros.
    if (!text) return;
    size_t n = strnlen(text, size);
    memcpy(field, text, n);
}

void put_community(uint8_t* field, const char* text, uint8_t key) {
    put_text(field, ZEBRA_FIELD, text);
    zebra_scramble(field, key);
}

} // namespace

bool zebra_parse_request(const uint8_t* data, size_t length, const uint8_t own_tail[3],
                         ZebraRequest* r) {
    *r = ZebraRequest{};
    if (!data || length < 6 || memcmp(data, REQUEST_MAGIC, 3) != 0) return false;
    r->command = data[3];
    switch (r->command) {
    case ZEBRA_DISCOVER: {
        // The count is little-endian and is cut to what the datagram really holds, so the loop
        // stays inside it: bytes 2C 01 ask for 300 entries, the cap makes that 180, and a length
        // of 36 leaves (36 - 6) / 3 = 10.
        size_t count = static_cast<size_t>(data[4] | data[5] << 8);
        size_t held = (length - 6) / 3;
        if (count > ZEBRA_LIST_MAX) count = ZEBRA_LIST_MAX;
        if (count > held) count = held;
        for (size_t i = 0; i < count && !r->lists_own; ++i)
            r->lists_own = memcmp(data + 6 + 3 * i, own_tail, 3) == 0;
        return true;
    }
    case ZEBRA_SET_ADDRESS:
        if (length < 11) return false;
        memcpy(r->mac_tail, data + 4, 3);
        memcpy(r->address, data + 7, 4);
        return true;
    case ZEBRA_RESTART:
        if (length < 7) return false;
        memcpy(r->mac_tail, data + 4, 3);
        return true;
    default:
        return false;
    }
}

// Each byte depends on the scrambled byte before it, so the loop must run from the front. With key
// 0x0A, "ab" becomes 0x61 ^ 0x0A = 0x6B, then (0x6B + 5) ^ 0x62 ^ 0x0A = 0x18.
void zebra_scramble(uint8_t b[ZEBRA_FIELD], uint8_t k) {
    b[0] ^= k;
    for (size_t i = 1; i < ZEBRA_FIELD; ++i)
        b[i] = static_cast<uint8_t>(((b[i - 1] + 5) & 0xFF) ^ b[i] ^ k);
}

size_t zebra_build_reply(const ZebraDevice& d, uint8_t* out, size_t capacity) {
    // The clamp keeps the model index and the record length in range; two ports give 358 + 36 =
    // 394 bytes.
    int ports = d.ports < 0 ? 0 : (d.ports > ZEBRA_PORTS_MAX ? ZEBRA_PORTS_MAX : d.ports);
    size_t length = 358 + 18 * static_cast<size_t>(ports);
    if (capacity < length) return 0;
    memset(out, 0, length);
    memcpy(out, REPLY_MAGIC, 3);
    out[3] = 0x03;
    char text[160];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(d.hw_project));
    put_text(out + 4, 8, text);
    put_text(out + 12, 20, d.product_name);
    // Last digit of the year, then the month as 30 days each, padded to three places: April 2023
    // gives "3120A", January 2023 "3 30A".
    snprintf(text, sizeof text, "%d%3d%c", static_cast<int>(d.year % 10),
             static_cast<int>(d.month * 30), 'A');
    put_text(out + 32, 7, text);
    snprintf(text, sizeof text, "%d.%d.%d%s", static_cast<int>(d.release >> 24),
             static_cast<int>((d.release >> 16) & 0xFF), static_cast<int>(d.release & 0xFFFF),
             d.development ? "B" : "");
    put_text(out + 39, 10, text);
    put_text(out + 49, 5, "ZBR");
    memcpy(out + 54, d.mac, 6);
    snprintf(text, sizeof text, "%03u%05u", static_cast<unsigned>(d.hw_project),
             static_cast<unsigned>(d.serial_no));
    put_text(out + 60, 10, text);
    out[70] = d.dhcp ? 1 : 0;
    memcpy(out + 72, d.ip, 4);
    memcpy(out + 76, d.mask, 4);
    memcpy(out + 80, d.gate, 4);
    snprintf(text, sizeof text, "%s@%s", d.default_name ? d.default_name : "",
             d.link_text ? d.link_text : "");
    put_text(out + 84, 128, text);
    // The device password is never sent: with one set the second field stays empty.
    put_community(out + 212, d.community, d.ip[0]);
    put_community(out + 244, d.password_set ? "" : d.community, d.ip[3]);
    put_text(out + 276, 80, "None");
    out[356] = static_cast<uint8_t>(ports);
    for (int i = 0; i < ports; ++i) {
        uint8_t* entry = out + 357 + 18 * i;
        entry[0] = 1;
        entry[1] = 1;
        put_text(entry + 2, 16, d.models[i]);
    }
    return length;
}

bool zebra_discover_answered(ZebraQuiet* q, uint16_t port, bool lists_own, Ticks now) {
    // A period begun at tick 1000 ends at 31000: that tick is answered again, 30999 is not.
    if (q->active && now - q->until >= 0) q->active = false;
    // This return comes before the period is set, so repeated requests from the quiet port do not
    // extend it. Another port that lists the own tail takes the period over, and the first port is
    // answered again.
    if (q->active && q->port == port) return false;
    if (lists_own) {
        q->active = true;
        q->port = port;
        q->until = now + ZEBRA_QUIET_TICKS;
        return false;
    }
    return true;
}
