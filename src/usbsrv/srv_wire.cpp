// The USB device server's record layouts on the wire.
#include "usbsrv/srv_wire.h"

#include <cstring>

#include "base/byte_order.h"

namespace {

constexpr size_t NARROW_ENTRY = 12; // port (1), key (11)
constexpr size_t WIDE_ENTRY = 22;   // port (2), key (20)

} // namespace

SrvRequest srv_parse_request(const uint8_t b[SRV_REQUEST_SIZE]) {
    return SrvRequest{load_be32(b), load_be32(b + 4), load_be32(b + 8), load_be32(b + 12)};
}

void srv_put_request(uint8_t out[SRV_REQUEST_SIZE], const SrvRequest& rq) {
    store_be32(out, rq.tag);
    store_be32(out + 4, rq.command);
    store_be32(out + 8, rq.word2);
    store_be32(out + 12, rq.length);
}

// The command becomes 0x1000 plus the request's, so a transfer (command 8) is answered as 0x1008.
SrvReply srv_reply_for(const SrvRequest& rq, uint32_t length, uint32_t status_class,
                       uint32_t status_code) {
    return SrvReply{rq.tag,     SRV_REPLY_BASE + rq.command, rq.word2, length, status_class,
                    status_code};
}

void srv_put_reply(uint8_t out[SRV_REPLY_SIZE], const SrvReply& r) {
    store_be32(out, r.tag);
    store_be32(out + 4, r.command);
    store_be32(out + 8, r.word2);
    store_be32(out + 12, r.length);
    store_be32(out + 16, r.status_class);
    store_be32(out + 20, r.status_code);
}

// A notice has the layout of a request header with tag 1 and length 2, followed by the two address
// bytes: 16 + 2 gives SRV_NOTICE_SIZE.
void srv_put_notice(uint8_t out[SRV_NOTICE_SIZE], uint32_t command, uint8_t devnum, uint8_t bus) {
    srv_put_request(out, SrvRequest{1, command, 0, 2});
    out[16] = devnum;
    out[17] = bus;
}

// Must agree with the switch in srv_command: the numbers refused here are the ones without a case
// there.
bool srv_command_served(uint32_t command) {
    if (command < 1 || command > 26) return false;
    return command != 10 && command != 14 && command != 15 && command != 17 && command != 19;
}

void srv_put_device_entry(uint8_t out[SRV_DEVICE_ENTRY_SIZE], uint8_t devnum, uint8_t bus,
                          const UsbDeviceDescriptor& d) {
    out[0] = devnum;
    out[1] = bus;
    uint8_t* p = out + 2;
    p[0] = d.length;
    p[1] = d.type;
    store_be16(p + 2, d.bcd_usb);
    p[4] = d.device_class;
    p[5] = d.subclass;
    p[6] = d.protocol;
    p[7] = d.max_packet0;
    store_be16(p + 8, d.vendor_id);
    store_be16(p + 10, d.product_id);
    store_be16(p + 12, d.bcd_device);
    p[14] = d.manufacturer_index;
    p[15] = d.product_index;
    p[16] = d.serial_index;
    p[17] = d.num_configurations;
}

int srv_parse_key_list(const uint8_t* bytes, size_t n, SrvKeyList* out) {
    if (n < 4 || bytes[0] != 'Q' || bytes[1] != 'E' || (bytes[2] != 'V' && bytes[2] != 'v'))
        return -1;
    int wide = bytes[2] == 'v';
    size_t count = bytes[3];
    // The size must match exactly: two narrow entries need 4 + 2 * 12 = 28 bytes, and a count of 0
    // needs just the 4. The entries are not copied, so the result is valid as long as the caller's
    // bytes are.
    if (n != 4 + count * (wide ? WIDE_ENTRY : NARROW_ENTRY)) return -1;
    *out = SrvKeyList{wide, int(count), bytes + 4};
    return 0;
}

SrvSetup srv_parse_setup(const uint8_t b[8]) {
    return SrvSetup{b[0], b[1], load_be16(b + 2), load_be16(b + 4), load_be16(b + 6)};
}

int srv_put_owner_info(uint8_t* out, int room, const uint8_t address[4]) {
    if (room <= 8) return 0;
    const uint8_t head[5] = {3, 4, 0, 0, 0};
    memcpy(out, head, sizeof head);
    memcpy(out + 5, address, 4);
    return 9;
}

// With a first byte of 18 and a first set of 32 bytes, index 0 gives 18 and index 1 gives 50.
long srv_config_offset(const uint8_t* bytes, size_t n, int index, size_t length) {
    if (n < 1) return -1;
    size_t at = bytes[0];
    for (int i = 0; i < index; ++i) {
        if (at + 4 > n) return -1;
        // Little-endian, unlike the wire format, because these are the device's own bytes: 0x20
        // 0x00 is 32.
        size_t total = size_t(bytes[at + 2] | bytes[at + 3] << 8);
        if (total < 9) return -1;
        at += total;
    }
    // The first test guards the second: with at beyond n the unsigned difference would wrap to a
    // huge value and pass.
    if (at > n || n - at < length) return -1;
    return long(at);
}
