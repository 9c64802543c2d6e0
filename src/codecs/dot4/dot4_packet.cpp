/*
 * Converts packet headers to and from their six bytes, with the length field big-endian, and
 * builds whole-packet handling on that. dot4_view checks a packet in place, while Dot4Reader
 * copies packets out of its own buffer; both reject a short length field through
 * dot4_payload_length. After such an error the reader yields nothing until reset().
 */
#include "codecs/dot4/dot4_packet.h"

#include <cstring>

uint16_t dot4_get16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

void dot4_put16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

void dot4_header_put(uint8_t* out, const Dot4Header& h) {
    out[0] = h.primary;
    out[1] = h.secondary;
    dot4_put16(out + 2, h.length);
    out[4] = h.credit;
    out[5] = h.control;
}

Dot4Header dot4_header_get(const uint8_t* in) {
    Dot4Header h;
    h.primary = in[0];
    h.secondary = in[1];
    h.length = dot4_get16(in + 2);
    h.credit = in[4];
    h.control = in[5];
    return h;
}

int dot4_payload_length(const Dot4Header& h) {
    return h.length < DOT4_HEADER_SIZE ? -1 : int(h.length - DOT4_HEADER_SIZE);
}

int dot4_view(const uint8_t* data, size_t n, Dot4View* out) {
    if (!data || n < DOT4_HEADER_SIZE) return DOT4_ERR_BAD_LENGTH;
    Dot4Header h = dot4_header_get(data);
    int payload = dot4_payload_length(h);
    // Bytes beyond the packet are accepted. The view points into data, so it is valid only as long
    // as that buffer.
    if (payload < 0 || size_t(h.length) > n) return DOT4_ERR_BAD_LENGTH;
    out->header = h;
    out->payload = data + DOT4_HEADER_SIZE;
    out->payload_length = size_t(payload);
    return 0;
}

size_t dot4_transaction(uint8_t* out, size_t capacity, uint8_t credit, const uint8_t* payload,
                        size_t n) {
    size_t total = DOT4_HEADER_SIZE + n;
    // The largest payload is 65529 bytes, since 65529 + 6 just fits the 16-bit length field.
    if (!out || total > capacity || total > DOT4_PACKET_MAX) return 0;
    Dot4Header h;
    h.length = static_cast<uint16_t>(total);
    h.credit = credit;
    dot4_header_put(out, h);
    if (n) memcpy(out + DOT4_HEADER_SIZE, payload, n);
    return total;
}

bool Dot4Reader::next(std::string* packet) {
    if (error_ || buffered_.size() < DOT4_HEADER_SIZE) return false;
    Dot4Header h = dot4_header_get(reinterpret_cast<const uint8_t*>(buffered_.data()));
    if (dot4_payload_length(h) < 0) {
        error_ = DOT4_ERR_BAD_LENGTH;
        buffered_.clear();
        return false;
    }
    // The length is at least the header size here, so each packet handed out shortens the buffer.
    if (buffered_.size() < h.length) return false;
    packet->assign(buffered_, 0, h.length);
    buffered_.erase(0, h.length);
    return true;
}
