// SNMP get, get-next and set forwarded to the printer of a port: through the port object
// itself when it answers for its printer, the Epson status reader, the PJL session, or the
// compact MIB channel of an IEEE 1284.4 session.
#include <cstdlib>
#include <cstring>

#include "printing/ports/ports_internal.h"

namespace {

constexpr int32_t MIB_LOCK_TICKS = 100;
constexpr size_t MIB_BUFFER_SIZE = 2048;
constexpr intptr_t MIB_CHANNEL = 129;
constexpr Ticks MIB_WRITE_TICKS = 100;
// A printer that does not answer on the channel never holds the requester for ever.
constexpr Ticks MIB_READ_TICKS = 500;
constexpr int32_t BRAND_HP = 1;
constexpr int32_t BRAND_EPSON = 3;
// A printer that keeps answering "skip" to a get-next is given up on after this many repeats.
constexpr int GET_NEXT_REPEATS = 64;

// Request and reply codes of the compact MIB channel.
constexpr uint8_t REQ_GET = 0x00;
constexpr uint8_t REQ_GET_NEXT = 0x01;
constexpr uint8_t REQ_SET = 0x04;
constexpr uint8_t REPLY_GET = 0x80;
constexpr uint8_t REPLY_GET_NEXT = 0x81;
constexpr uint8_t REPLY_SET = 0x84;
constexpr uint8_t ST_OK = 0x00;
constexpr uint8_t ST_FAILED = 0x80; // bit set on every refusal
constexpr uint8_t ST_NO_SUCH_NAME = 0x83;
constexpr uint8_t ST_SKIP = 0x84;
constexpr uint8_t ST_WRONG_TYPE = 0x85;
constexpr uint8_t ST_END_OF_MIB = 0x86;
constexpr uint8_t ST_WRONG_ENCODING = 0x88;
constexpr uint8_t CODE_NULL = 0x18; // compact value code of an extra field in set replies

// Value codes a set tries, in this order, until the printer takes one.
constexpr int SET_CODES[] = {8, 16, 32, 20, 4, 12};

TaskLock g_mib_lock;

// One forwarded request on the MIB channel: holds the MIB lock, the reply buffer and the
// channel handle for as long as it lives.
class MibChannel {
  public:
    explicit MibChannel(PeripheralIO* port) : port_(port) {
        locked_ = lock_take(&g_mib_lock, MIB_LOCK_TICKS);
        if (!locked_) return;
        reply_ = static_cast<uint8_t*>(malloc(MIB_BUFFER_SIZE));
        handle_ = port_->open(PORT_READ | PORT_WRITE, MIB_CHANNEL);
        if (!reply_ || handle_ < 0) return;
        usable_ = port_->brand == BRAND_HP;
    }
    ~MibChannel() {
        if (handle_ >= 0) port_->close(handle_);
        free(reply_);
        if (locked_) lock_release(&g_mib_lock);
    }
    MibChannel(const MibChannel&) = delete;
    MibChannel& operator=(const MibChannel&) = delete;

    bool usable() const { return usable_; }
    const uint8_t* reply() const { return reply_; }

    // Sends op, the name and (with value) the value in the given code as a heap record,
    // then reads one reply. 0 with the reply length in *got, or an SNMP error status.
    int exchange(uint8_t op, const SnmpOid* oid, const SnmpValue* value, int code,
                 Ticks write_timeout, size_t* got) {
        Buffer record{};
        if (!buffer_alloc(&record, MIB_BUFFER_SIZE)) return SNMP_NO_SUCH_NAME;
        record.data[0] = op;
        size_t n = prtchan_encode_varbind(record.data + 1, MIB_BUFFER_SIZE - 1, oid, value, code);
        if (n == 0) {
            buffer_release(&record);
            return SNMP_GEN_ERR;
        }
        record.length = static_cast<intptr_t>(n + 1);
        // Once taken, the record belongs to the port.
        if (!port_->write(handle_, &record, write_timeout)) {
            buffer_release(&record);
            return SNMP_NO_SUCH_NAME;
        }
        int read = port_->read(handle_, reply_, MIB_BUFFER_SIZE, MIB_READ_TICKS);
        *got = read > 0 ? static_cast<size_t>(read) : 0;
        if (*got > MIB_BUFFER_SIZE) *got = MIB_BUFFER_SIZE;
        return SNMP_NO_ERROR;
    }

  private:
    PeripheralIO* port_;
    bool locked_ = false;
    bool usable_ = false;
    uint8_t* reply_ = nullptr;
    int handle_ = -1;
};

// Decodes a compact value into *value only when the whole of it is there.
bool decode_value(const uint8_t* reply, size_t got, size_t at, SnmpValue* value) {
    if (at >= got) return false;
    SnmpValue decoded = *value;
    if (prtchan_decode_value(reply + at, got - at, &decoded) == 0) return false;
    *value = decoded;
    return true;
}

uint32_t first_subid(const SnmpOid* oid) {
    const uint8_t* cursor = oid->content;
    uint32_t value = 0;
    if (!ber_next_subid(&cursor, oid->content + oid->length, &value)) return 0;
    return value;
}

// Raises the last sub-identifier of a stored OID by one (re-encoded, so 127 becomes two
// bytes). False for a malformed OID or one that would no longer fit.
bool raise_last_subid(SnmpOid* oid) {
    size_t length = oid->length;
    if (length == 0 || length > SNMP_OID_MAX || (oid->content[length - 1] & 0x80)) return false;
    size_t start = length - 1;
    while (start > 0 && (oid->content[start - 1] & 0x80))
        --start;
    const uint8_t* cursor = oid->content + start;
    uint32_t last = 0;
    if (!ber_next_subid(&cursor, oid->content + length, &last) || last == UINT32_MAX) return false;
    uint8_t encoded[8];
    size_t n = ber_encode_subid(last + 1, encoded);
    if (n == 0 || start + n > SNMP_OID_MAX) return false;
    memcpy(oid->content + start, encoded, n);
    oid->length = static_cast<uint8_t>(start + n);
    return true;
}

int forwarded_get(PeripheralIO* p, SnmpOid* oid, SnmpValue* value) {
    MibChannel channel(p);
    if (!channel.usable()) return SNMP_NO_SUCH_NAME;
    size_t got = 0;
    int status = channel.exchange(REQ_GET, oid, nullptr, 0, MIB_WRITE_TICKS, &got);
    if (status != SNMP_NO_ERROR) return status;
    const uint8_t* reply = channel.reply();
    if (got < 2 || reply[0] != REPLY_GET) return SNMP_GEN_ERR;
    if (reply[1] == ST_NO_SUCH_NAME) return SNMP_NO_SUCH_NAME;
    if (reply[1] != ST_OK || got < 4) return SNMP_GEN_ERR;
    // Reply: code, status, the name (2-byte length, then its bytes), the value.
    if (!decode_value(reply, got, 4 + size_t(reply[3]), value)) return SNMP_GEN_ERR;
    return SNMP_NO_ERROR;
}

// A get-next answer with status 0: the returned name and value, unless it left the tree.
int get_next_found(const uint8_t* reply, size_t got, const SnmpOid* sent, SnmpOid* oid,
                   SnmpValue* value) {
    if (got < 4 || (reply[2] & 0x03)) return SNMP_GEN_ERR; // names of 256 bytes or more
    SnmpOid name;
    size_t used = prtchan_decode_oid(reply + 2, got - 2, &name);
    if (used == 0 || name.length == 0) return SNMP_GEN_ERR;
    if (first_subid(&name) > first_subid(sent)) return SNMP_NO_SUCH_NAME;
    if (!decode_value(reply, got, 2 + used, value)) return SNMP_GEN_ERR;
    *oid = name;
    return SNMP_NO_ERROR;
}

int forwarded_get_next(PeripheralIO* p, SnmpOid* oid, SnmpValue* value) {
    MibChannel channel(p);
    if (!channel.usable()) return SNMP_NO_SUCH_NAME;
    SnmpOid name = *oid; // the caller's OID changes only with a found name
    for (int repeat = 0; repeat <= GET_NEXT_REPEATS; ++repeat) {
        size_t got = 0;
        int status = channel.exchange(REQ_GET_NEXT, &name, nullptr, 0, MIB_WRITE_TICKS, &got);
        if (status != SNMP_NO_ERROR) return status;
        const uint8_t* reply = channel.reply();
        if (got < 2 || reply[0] != REPLY_GET_NEXT) return SNMP_GEN_ERR;
        if (reply[1] == ST_OK) return get_next_found(reply, got, &name, oid, value);
        if (reply[1] == ST_END_OF_MIB) return SNMP_NO_SUCH_NAME;
        if (reply[1] != ST_SKIP || !raise_last_subid(&name)) return SNMP_GEN_ERR;
    }
    return SNMP_GEN_ERR;
}

// A set answer without the refusal bit: the value the printer now holds.
int set_taken(const uint8_t* reply, size_t got, SnmpValue* value) {
    size_t at = 2;
    if (got > 3 && (reply[2] & 0xFC) == CODE_NULL)
        at += 2 + ((size_t(reply[2] & 0x03) << 8) | reply[3]);
    return decode_value(reply, got, at, value) ? SNMP_NO_ERROR : SNMP_GEN_ERR;
}

int forwarded_set(PeripheralIO* p, SnmpOid* oid, SnmpValue* value) {
    MibChannel channel(p);
    if (!channel.usable()) return SNMP_NO_SUCH_NAME;
    for (int code : SET_CODES) {
        size_t got = 0;
        int status = channel.exchange(REQ_SET, oid, value, code, 0, &got);
        if (status != SNMP_NO_ERROR) return status;
        const uint8_t* reply = channel.reply();
        if (got < 2 || reply[0] != REPLY_SET) return SNMP_GEN_ERR;
        uint8_t answer = reply[1];
        if (!(answer & ST_FAILED)) return set_taken(reply, got, value);
        if (answer == ST_NO_SUCH_NAME) return SNMP_NO_SUCH_NAME;
        if (answer != ST_WRONG_TYPE && answer != ST_WRONG_ENCODING) return SNMP_GEN_ERR;
    }
    return SNMP_NO_SUCH_NAME; // every encoding refused
}

} // namespace

TaskLock* port_mib_lock() {
    return &g_mib_lock;
}

int port_mib_get(SnmpOid* oid, SnmpValue* value, int i) {
    PeripheralIO* p = port_active(i);
    MibRequest request{oid, value};
    if (p->ops->answers_mib(p)) return p->ops->mib_get(p, &request);
    if (p->brand == BRAND_EPSON) return port_epson_mib(oid, value, i);
    if (p->kind != PORT_KIND_DOT4) {
        // The PJL session answers through the control code; a refusal is "no such name".
        int result = p->control(0, PCTL_PJL_MIB, reinterpret_cast<intptr_t>(&request));
        return result < 0 ? SNMP_NO_SUCH_NAME : result;
    }
    return forwarded_get(p, oid, value);
}

int port_epson_mib(const SnmpOid* oid, SnmpValue* value, int i) {
    if (port_active(i)->brand != BRAND_EPSON) return SNMP_NO_SUCH_NAME;
    const PortFeature* feature = port_feature_with(&PortFeature::epson_mib);
    return feature ? feature->epson_mib(oid, value, i) : SNMP_NO_SUCH_NAME;
}

int port_mib_get_next(SnmpOid* oid, SnmpValue* value, int i) {
    PeripheralIO* p = port_active(i);
    MibRequest request{oid, value};
    if (p->ops->answers_mib(p)) return p->ops->mib_get_next(p, &request);
    if (p->kind != PORT_KIND_DOT4) return SNMP_NO_SUCH_NAME;
    return forwarded_get_next(p, oid, value);
}

int port_mib_set(SnmpOid* oid, SnmpValue* value, int i) {
    PeripheralIO* p = port_active(i);
    MibRequest request{oid, value};
    if (p->ops->answers_mib(p)) return p->ops->mib_set(p, &request);
    if (p->kind != PORT_KIND_DOT4) return SNMP_NO_SUCH_NAME;
    return forwarded_set(p, oid, value);
}
