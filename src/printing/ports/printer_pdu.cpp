// Bare SNMP PDUs (no message header) exchanged with a printer over an open port channel.
#include <cstdlib>
#include <cstring>

#include "printing/ports/ports_internal.h"

namespace {

constexpr size_t PDU_BUFFER_SIZE = 2048;
constexpr Ticks PDU_WRITE_TICKS = 100;
constexpr Ticks PDU_READ_TICKS = 100;
// Tag and the longest length form that a TLV on a printer channel may begin with.
constexpr size_t TLV_HEAD_MAX = 6;
constexpr uint8_t REQUEST_ID_MODULO = 128;
// Answers to earlier requests that may still be queued on the channel before ours.
constexpr int LATE_REPLIES_MAX = 16;
constexpr uint8_t TAG_SEQUENCE = 0x30;
// The longest tag and length in front of a content below 65536 bytes.
constexpr size_t HEADER_ROOM = 4;

uint8_t g_request_counter = 0;

// Writes tag and length at `at` and moves the content (built at at + HEADER_ROOM) behind them.
size_t wrap(uint8_t* at, uint8_t tag, size_t content_length) {
    at[0] = tag;
    size_t n = ber_put_length(at + 1, content_length, at + HEADER_ROOM);
    return n == 0 ? 0 : 1 + n + content_length;
}

} // namespace

size_t snmp_pdu_build(uint8_t* out, int pdu_type, uint8_t id, const SnmpOid* oid,
                      const SnmpValue* value, bool integer4) {
    uint8_t* c = out + HEADER_ROOM;
    c += ber_encode_integer(c, SNMP_T_INTEGER, id);
    c += ber_encode_integer(c, SNMP_T_INTEGER, 0); // error status
    c += ber_encode_integer(c, SNMP_T_INTEGER, 0); // error index
    uint8_t* list = c;
    uint8_t* varbind = list + HEADER_ROOM;
    uint8_t* v = varbind + HEADER_ROOM;
    size_t name = ber_encode_oid(v, oid);
    if (name == 0) return 0;
    v += name;
    if (pdu_type != SNMP_PDU_SET)
        v += ber_encode_null(v);
    else if (integer4 && value->type == SNMP_T_INTEGER)
        v += ber_encode_integer4(v, SNMP_T_INTEGER, value->integer);
    else
        v += ber_encode_value(v, value);
    size_t varbind_len = wrap(varbind, TAG_SEQUENCE, size_t(v - (varbind + HEADER_ROOM)));
    size_t list_len = wrap(list, TAG_SEQUENCE, varbind_len);
    c = list + list_len;
    return wrap(out, static_cast<uint8_t>(pdu_type), size_t(c - (out + HEADER_ROOM)));
}

namespace {

// Reads want bytes into buf; false when a read gives nothing (or more than asked).
bool read_exact(PeripheralIO* port, int handle, uint8_t* buf, size_t want, Ticks timeout) {
    size_t have = 0;
    while (have < want) {
        int n = port->read(handle, buf + have, want - have, timeout);
        if (n <= 0 || size_t(n) > want - have) return false;
        have += size_t(n);
    }
    return true;
}

// Reads and drops the rest of a TLV too long for the caller's buffer, in pieces of it.
bool skip_bytes(PeripheralIO* port, int handle, uint8_t* buf, size_t size, size_t left,
                Ticks timeout) {
    while (left > 0) {
        size_t piece = left < size ? left : size;
        if (!read_exact(port, handle, buf, piece, timeout)) return false;
        left -= piece;
    }
    return true;
}

// Reads one whole PDU; its length, or 0 when the channel failed or it would not fit.
size_t read_pdu(PeripheralIO* port, int handle, uint8_t* buf) {
    int n = prtchan_read(port, handle, buf, PDU_BUFFER_SIZE, PDU_READ_TICKS);
    return n > 0 ? size_t(n) : 0;
}

// A bounded reader over a received PDU.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;
    size_t left() const { return size_t(end - at); }
};

bool take_integer(Cursor* c, uint32_t* value) {
    size_t n = ber_decode_integer(c->at, c->left(), value, nullptr);
    if (n == 0 || n > c->left()) return false;
    c->at += n;
    return true;
}

// Enters a constructed field of the given tag: the cursor ends where its content ends.
bool enter(Cursor* c, uint8_t tag) {
    if (c->left() < 2 || c->at[0] != tag) return false;
    uint32_t length = 0;
    size_t n = ber_decode_length(c->at + 1, c->left() - 1, &length);
    if (n == 0 || length > c->left() - 1 - n) return false;
    c->at += 1 + n;
    c->end = c->at + length;
    return true;
}

// The reply's varbind: the name (kept for get-next) and the value. 0, or 2 when malformed.
int take_varbind(Cursor c, int pdu_type, SnmpOid* oid, SnmpValue* value) {
    if (!enter(&c, TAG_SEQUENCE) || !enter(&c, TAG_SEQUENCE)) return SNMP_NO_SUCH_NAME;
    if (c.left() < 2 || c.at[0] != SNMP_T_OID) return SNMP_NO_SUCH_NAME;
    uint32_t name_len = 0;
    size_t n = ber_decode_length(c.at + 1, c.left() - 1, &name_len);
    if (n == 0 || name_len == 0 || name_len > SNMP_OID_MAX || name_len > c.left() - 1 - n)
        return SNMP_NO_SUCH_NAME;
    const uint8_t* name = c.at + 1 + n;
    c.at = name + name_len;
    SnmpValue decoded;
    if (c.left() == 0 || ber_decode_value(c.at, c.left(), &decoded) == 0) return SNMP_NO_SUCH_NAME;
    if (pdu_type == SNMP_PDU_GET_NEXT) {
        oid->length = static_cast<uint8_t>(name_len);
        memcpy(oid->content, name, name_len);
    }
    *value = decoded;
    return SNMP_NO_ERROR;
}

// Reads replies until the one to request id; earlier answers are skipped.
int await_reply(PeripheralIO* port, int handle, uint8_t* buf, uint8_t id, int pdu_type,
                SnmpOid* oid, SnmpValue* value) {
    for (int late = 0; late <= LATE_REPLIES_MAX; ++late) {
        size_t total = read_pdu(port, handle, buf);
        int result = snmp_pdu_reply(buf, total, id, pdu_type, oid, value);
        if (result != SNMP_PDU_OLDER) return result;
    }
    return SNMP_NO_SUCH_NAME;
}

} // namespace

int snmp_pdu_reply(const uint8_t* buf, size_t total, uint8_t id, int pdu_type, SnmpOid* oid,
                   SnmpValue* value) {
    if (!buf || total == 0 || buf[0] != SNMP_PDU_RESPONSE) return SNMP_NO_SUCH_NAME;
    Cursor c{buf, buf + total};
    if (!enter(&c, SNMP_PDU_RESPONSE)) return SNMP_NO_SUCH_NAME;
    uint32_t reply_id = 0;
    if (!take_integer(&c, &reply_id)) return SNMP_NO_SUCH_NAME;
    // Distance back from our id, counted round the 128 ids: 1 to 63 is an older request.
    uint8_t behind = uint8_t(id - reply_id) % REQUEST_ID_MODULO;
    if (behind != 0 && behind < REQUEST_ID_MODULO / 2) return SNMP_PDU_OLDER;
    if (behind != 0) return SNMP_NO_SUCH_NAME;
    uint32_t status = 0;
    uint32_t index = 0;
    if (!take_integer(&c, &status)) return SNMP_NO_SUCH_NAME;
    // A status outside what SNMP defines is no answer the agent can pass on.
    if (status != 0) return status <= 0xFF ? int(status) : SNMP_GEN_ERR;
    if (!take_integer(&c, &index)) return SNMP_NO_SUCH_NAME;
    return take_varbind(c, pdu_type, oid, value);
}

int snmp_pdu_request(PeripheralIO* port, int handle, int pdu_type, SnmpOid* oid, SnmpValue* value) {
    Buffer request{};
    if (!buffer_alloc(&request, PDU_BUFFER_SIZE)) return SNMP_NO_SUCH_NAME;
    auto* reply = static_cast<uint8_t*>(malloc(PDU_BUFFER_SIZE));
    if (!reply) {
        buffer_release(&request);
        return SNMP_NO_SUCH_NAME;
    }
    uint8_t id = g_request_counter++ % REQUEST_ID_MODULO;
    size_t length = snmp_pdu_build(request.data, pdu_type, id, oid, value);
    request.length = static_cast<intptr_t>(length);
    // Once taken, the record belongs to the port.
    if (length == 0 || !port->write(handle, &request, PDU_WRITE_TICKS)) {
        buffer_release(&request);
        free(reply);
        return SNMP_NO_SUCH_NAME;
    }
    int result = await_reply(port, handle, reply, id, pdu_type, oid, value);
    free(reply);
    return result;
}

int prtchan_read(PeripheralIO* port, int handle, uint8_t* buf, size_t size, Ticks timeout) {
    if (!port || !buf || size < TLV_HEAD_MAX) return PRTCHAN_FAILED;
    // Tag and first length byte; only that many more as the length form asks, so a read never
    // takes bytes of the next TLV.
    int first = port->read(handle, buf, 2, timeout);
    if (first == 0) return 0;
    if (first < 0 || first > 2) return PRTCHAN_FAILED;
    if (first == 1 && !read_exact(port, handle, buf + 1, 1, timeout)) return PRTCHAN_FAILED;
    size_t head = 2;
    if (buf[1] & 0x80) {
        size_t extra = buf[1] & 0x7F;
        if (extra < 1 || extra > TLV_HEAD_MAX - 2) return PRTCHAN_FAILED;
        if (!read_exact(port, handle, buf + 2, extra, timeout)) return PRTCHAN_FAILED;
        head += extra;
    }
    uint32_t length = 0;
    if (ber_decode_length(buf + 1, head - 1, &length) != head - 1) return PRTCHAN_FAILED;
    if (length > size - head) {
        // Too long for the buffer: its bytes are read and dropped so the next TLV starts clean.
        return skip_bytes(port, handle, buf, size, length, timeout) ? PRTCHAN_TOO_LONG
                                                                    : PRTCHAN_FAILED;
    }
    if (!read_exact(port, handle, buf + head, length, timeout)) return PRTCHAN_FAILED;
    return static_cast<int>(head + length);
}
