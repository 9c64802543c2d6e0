// Message checks, community access and PDU processing of the agent.
#include "snmp/agent.h"

#include <cstring>

#include "io/login_failure.h"
#include "kernel/kernel.h"
#include "params/params.h"
#include "snmp/mib.h"
#include "snmp/mib_handlers.h"

uint32_t g_snmp_counters[SNMP_COUNTER_COUNT];
const char* g_snmp_read_communities[3] = {"vostek", "quadrant", "tovik"};

namespace {

// Room for the message and PDU headers in front of the varbind list.
constexpr size_t HEADER_ROOM = 41;

void count(uint32_t message_transport, SnmpCounter c) {
    if (message_transport == SNMP_TRANSPORT_UDP) ++g_snmp_counters[c];
}

// Reads an INTEGER (tag 2) of 1 to 4 content bytes at *p; advances *p and lowers *n. A longer
// one would not come back as sent (a request-id is echoed), so the message is refused.
bool take_integer(const uint8_t** p, size_t* n, uint32_t* value) {
    if (*n < 1 || (*p)[0] != SNMP_T_INTEGER) return false;
    uint32_t content = 0;
    size_t used = ber_decode_integer(*p, *n, value, &content);
    if (!used || used > *n || content < 1 || content > 4) return false;
    *p += used;
    *n -= used;
    return true;
}

// A SEQUENCE header at *p whose length fits in what is left; *content is its length.
bool take_sequence(const uint8_t** p, size_t* n, size_t* content) {
    if (*n < 2 || (*p)[0] != 0x30) return false;
    uint32_t length;
    size_t k = ber_decode_length(*p + 1, *n - 1, &length);
    if (!k || length > *n - 1 - k) return false;
    *p += 1 + k;
    *n -= 1 + k;
    *content = length;
    return true;
}

// Whether a number value's content holds its 32 bits: 1 to 4 bytes, or for the unsigned types
// 5 bytes behind a leading 0x00. The decoder keeps the last 4 bytes of a longer content.
bool number_fits(const uint8_t* tlv, size_t available) {
    uint8_t tag = tlv[0];
    if (tag != SNMP_T_INTEGER && tag != SNMP_T_COUNTER && tag != SNMP_T_GAUGE &&
        tag != SNMP_T_TIMETICKS && tag != SNMP_T_UNSIGNED)
        return true;
    uint32_t number = 0, content = 0;
    size_t used = ber_decode_integer(tlv, available, &number, &content);
    if (!used) return false;
    if (content >= 1 && content <= 4) return true;
    return tag != SNMP_T_INTEGER && content == 5 && tlv[used - 5] == 0x00;
}

// One varbind: its OID (at most SNMP_OID_MAX bytes) and value; the varbind must hold exactly
// those two. Advances past it. *fits tells whether a number value holds its 32 bits.
bool take_varbind(const uint8_t** p, size_t* n, SnmpOid* oid, SnmpValue* value, bool* fits) {
    size_t length;
    if (!take_sequence(p, n, &length)) return false;
    const uint8_t* q = *p;
    size_t left = length;
    if (left < 2 || q[0] != SNMP_T_OID) return false;
    SnmpValue name;
    size_t used = ber_decode_oid(q, left, &name);
    if (!used || used > left || name.length <= 0 || static_cast<size_t>(name.length) > SNMP_OID_MAX)
        return false;
    oid->tag = SNMP_T_OID;
    oid->length = static_cast<uint8_t>(name.length);
    memcpy(oid->content, name.bytes, oid->length);
    q += used;
    left -= used;
    used = ber_decode_value(q, left, value);
    if (!used || used != left) return false;
    *fits = number_fits(q, left);
    *p += length;
    *n -= length;
    return true;
}

bool starts_with(const char* text, const char* prefix, const char** rest) {
    size_t n = strlen(prefix);
    if (n == 0 || strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

// The suffix after the community: "", or optional ".", optional "_", then one digit 1..8.
bool parse_suffix(const char* rest, int* port) {
    *port = 0;
    if (*rest == '\0') return true;
    if (*rest == '.') ++rest;
    if (*rest == '_') ++rest;
    if (rest[0] < '1' || rest[0] > '8' || rest[1] != '\0') return false;
    *port = rest[0] - '1';
    return true;
}

bool has_password() {
    return g_params.passwd && g_params.passwd[0] != '\0';
}

// Whether the community begins with the (set) password, in a time that depends only on the
// password's length: it never ends at the first differing byte, so that no answer's time tells
// how much of a guess was right.
bool begins_with_password(const SnmpMessage& m, const char** rest) {
    const char* passwd = g_params.passwd;
    size_t n = strlen(passwd);
    unsigned differ = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = i < sizeof m.community ? m.community[i] : '\0'; // past its end: no match
        differ |= static_cast<unsigned char>(c ^ passwd[i]);
    }
    *rest = m.community + (n < sizeof m.community ? n : sizeof m.community - 1);
    return differ == 0;
}

// A read community with its suffix.
bool read_community(SnmpMessage* m) {
    const char* rest = nullptr;
    int communities = g_params.epson_monitor && !has_password() ? 3 : 2;
    for (int k = 0; k < communities; ++k)
        if (starts_with(m->community, g_snmp_read_communities[k], &rest) &&
            parse_suffix(rest, &m->port))
            return true;
    return false;
}

bool needs_write(const SnmpMessage& m) {
    uint8_t pdu = m.length ? m.data[0] : 0;
    return has_password() && (pdu == SNMP_PDU_SET || g_params.access_control);
}

// A community that begins with the password is judged by the password alone; else a read
// community is taken for what needs no write access.
bool community_accepted(SnmpMessage* m) {
    const char* rest = nullptr;
    if (has_password() && begins_with_password(*m, &rest)) return parse_suffix(rest, &m->port);
    return read_community(m) && !needs_write(*m);
}

// A message with a read community that the agent answers without the password: its answer
// tells nothing a guesser could not learn without a pause.
bool tests_no_password(SnmpMessage* m) {
    const char* rest = nullptr;
    return read_community(m) && !needs_write(*m) &&
           !(has_password() && begins_with_password(*m, &rest));
}

size_t value_size(const SnmpValue& v) {
    switch (v.type) {
    case SNMP_T_INTEGER:
    case SNMP_T_COUNTER:
    case SNMP_T_GAUGE:
    case SNMP_T_TIMETICKS:
    case SNMP_T_UNSIGNED:
        return 4;
    default:
        return v.length > 0 ? static_cast<size_t>(v.length) : 0;
    }
}

// Appends SEQUENCE { OID, value or NULL } to the response list.
void append_varbind(SnmpMessage* m, const SnmpOid& oid, const SnmpValue* value) {
    uint8_t body[SNMP_OID_MAX + SNMP_VALUE_MAX + 16];
    size_t n = ber_encode_oid(body, &oid);
    n += value ? ber_encode_value(body + n, value) : ber_encode_null(body + n);
    if (m->varbinds_length + n + 4 > sizeof m->varbinds) return;
    uint8_t* out = m->varbinds + m->varbinds_length;
    out[0] = 0x30;
    m->varbinds_length += 1 + ber_put_length(out + 1, n, body) + n;
}

// 1.3.6.1.4.1.9157.3, the printer subset: all that the printer-side channel serves.
constexpr uint8_t PRINTER_SUBSET[] = {0x2B, 6, 1, 4, 1, 0xC7, 0x45, 3};

// On the printer-side channel only the printer subset is served, and only while the port's
// panel switch is on.
bool refused_on_printer_channel(const SnmpMessage* m, const SnmpOid* oid) {
    if (m->transport != SNMP_TRANSPORT_PRINTER) return false;
    if (m->port < 0 || m->port >= 8 || !g_params.pp[m->port].panel) return true;
    return oid->length < sizeof PRINTER_SUBSET ||
           memcmp(oid->content, PRINTER_SUBSET, sizeof PRINTER_SUBSET) != 0;
}

int run_varbind(SnmpMessage* m, SnmpOid* oid, SnmpValue* value, bool fits) {
    if (refused_on_printer_channel(m, oid)) return SNMP_NO_SUCH_NAME;
    switch (m->pdu_type) {
    case SNMP_PDU_GET:
        return mib_get(oid, value, m->port);
    case SNMP_PDU_GET_NEXT:
        return mib_getnext(oid, value, m->port);
    default:
        // A number cut to 32 bits is not the value that was sent.
        return fits ? mib_set(oid, value, m->port) : SNMP_BAD_VALUE;
    }
}

// One PDU at a time through the registry: the tasks that serve the agent share its buffers,
// and a request forwarded to a printer waits.
TaskLock g_pdu_lock;
constexpr int32_t PDU_LOCK_TICKS = 100;

int process_pdu(SnmpMessage* m);

} // namespace

int snmp_process_pdu(SnmpMessage* m) {
    if (!lock_take(&g_pdu_lock, PDU_LOCK_TICKS)) return 0;
    int result = process_pdu(m);
    lock_release(&g_pdu_lock);
    return result;
}

namespace {

int process_pdu(SnmpMessage* m) {
    const uint8_t* p = m->data;
    size_t n = m->length;
    bool udp = m->transport == SNMP_TRANSPORT_UDP;
    auto parse_error = [&]() {
        count(m->transport, SNMP_IN_ASN_PARSE_ERRS);
        return 0;
    };
    if (n < 2) return parse_error();
    m->pdu_type = p[0];
    switch (m->pdu_type) {
    case SNMP_PDU_GET:
        count(m->transport, SNMP_IN_GET_REQUESTS);
        break;
    case SNMP_PDU_GET_NEXT:
        count(m->transport, SNMP_IN_GET_NEXTS);
        break;
    case SNMP_PDU_SET:
        count(m->transport, SNMP_IN_SET_REQUESTS);
        break;
    default:
        return parse_error();
    }
    m->error_status = 0;
    m->error_index = 0;
    uint32_t pdu_length, request_id, ignored;
    size_t k = ber_decode_length(p + 1, n - 1, &pdu_length);
    if (!k) return parse_error();
    p += 1 + k;
    n -= 1 + k;
    if (!take_integer(&p, &n, &request_id) || !take_integer(&p, &n, &ignored) ||
        !take_integer(&p, &n, &ignored))
        return parse_error();
    m->request_id = static_cast<int32_t>(request_id);
    m->varbinds_length = 0;
    if (m->cut_bytes) {
        // Only the start of the request arrived: the whole answer cannot be given.
        m->error_status = SNMP_TOO_BIG;
        return 1;
    }
    size_t list_length;
    if (!take_sequence(&p, &n, &list_length) || list_length != n) return parse_error();

    // The whole list is checked before any varbind runs: a malformed message changes nothing.
    static SnmpOid oid;
    static SnmpValue value;
    bool fits = true;
    const uint8_t* check = p;
    size_t check_left = n;
    while (check_left > 0)
        if (!take_varbind(&check, &check_left, &oid, &value, &fits)) return parse_error();

    size_t limit = udp ? SNMP_UDP_RESPONSE_LIMIT : SNMP_PRINTER_RESPONSE_LIMIT;
    for (uint32_t number = 1; n > 0; ++number) {
        take_varbind(&p, &n, &oid, &value, &fits);
        SnmpOid asked = oid;
        int status = run_varbind(m, &oid, &value, fits);
        if (status != SNMP_NO_ERROR) oid = asked; // errors answer with the name asked for
        if (HEADER_ROOM + 1 + m->varbinds_length + oid.length + value_size(value) > limit)
            status = SNMP_TOO_BIG;
        if (status != SNMP_NO_ERROR) {
            m->error_status = static_cast<uint32_t>(status);
            m->error_index = number;
        } else {
            count(m->transport,
                  m->pdu_type == SNMP_PDU_SET ? SNMP_IN_TOTAL_SET_VARS : SNMP_IN_TOTAL_REQ_VARS);
        }
        if (status != SNMP_TOO_BIG)
            append_varbind(m, oid, status == 0 || status == SNMP_BAD_VALUE ? &value : nullptr);
        if (status != SNMP_NO_ERROR) break;
    }
    return 1;
}

} // namespace

void snmp_handle_message(SnmpMessage* m) {
    ++g_snmp_counters[SNMP_IN_PKTS];
    g_snmp_after_action = 4;
    m->encoded_length = 0;
    const uint8_t* p = m->data;
    size_t n = m->length;
    if (n < 1 || p[0] != 0x30) {
        ++g_snmp_counters[SNMP_IN_BAD_VERSIONS];
        return;
    }
    uint32_t length, version;
    size_t k = ber_decode_length(p + 1, n - 1, &length);
    // The length covers the whole datagram, also the part the receive buffer could not hold.
    if (!k || length != n + m->cut_bytes - 1 - k) {
        ++g_snmp_counters[SNMP_IN_ASN_PARSE_ERRS];
        return;
    }
    p += 1 + k;
    n -= 1 + k;
    size_t community_size = sizeof m->community;
    size_t used = 0;
    if (!take_integer(&p, &n, &version) || version != 0 || n < 2 || p[0] != SNMP_T_OCTETS ||
        !(used =
              ber_decode_string(p, n, reinterpret_cast<uint8_t*>(m->community), &community_size)) ||
        used > n) {
        ++g_snmp_counters[SNMP_IN_ASN_PARSE_ERRS];
        return;
    }
    m->data = p + used;
    m->length = n - used;
    // The write community is the device password: a client that gave a wrong one is not
    // answered for a pause after it, as a failed log-in on the other services is. Its messages
    // are dropped before their community is compared with the password, so that no counter
    // tells which was right; those that test no password are answered all the same, so that
    // no flood of wrong ones from forged addresses takes the read community away.
    sockaddr_storage from{};
    if (m->socket) from = m->socket->peer;
    Ticks now = clock_ticks();
    if (m->socket && !tests_no_password(m) && login_failure_paused(from, now)) return;
    if (!community_accepted(m)) {
        ++g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES];
        snmp_send_traps(m, 4);
        if (m->socket) login_failure_note(from, now);
        return;
    }
    if (!snmp_process_pdu(m)) return;
    m->pdu_type = SNMP_PDU_RESPONSE;
    snmp_build_message(m);
}
