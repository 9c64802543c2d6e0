// Whole-message encoding (GetResponse and Trap), the trap sender and the UDP send.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ipv4_text.h"
#include "io/resolver.h"
#include "io/socket.h"
#include "kernel/kernel.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "snmp/agent.h"
#include "snmp/mib.h"

namespace {

// Tag, length and content at out; returns the bytes written (0 when the length is refused).
size_t put_tlv(uint8_t* out, uint8_t tag, const uint8_t* content, size_t length) {
    // The tag is stored before the length is tried, so a refused length leaves one stray byte at
    // out that counts for nothing: callers append at the returned size and write over it.
    out[0] = tag;
    size_t k = ber_put_length(out + 1, length, content);
    return k ? 1 + k + length : 0; // the length writer counts only its own octets
}

// Called for responses only. Statuses without a case, success among them, leave the counters
// alone.
void count_error_status(uint32_t status) {
    switch (status) {
    case SNMP_TOO_BIG:
        ++g_snmp_counters[SNMP_OUT_TOO_BIGS];
        break;
    case SNMP_NO_SUCH_NAME:
        ++g_snmp_counters[SNMP_OUT_NO_SUCH_NAMES];
        break;
    case SNMP_BAD_VALUE:
        ++g_snmp_counters[SNMP_OUT_BAD_VALUES];
        break;
    case SNMP_GEN_ERR:
        ++g_snmp_counters[SNMP_OUT_GEN_ERRS];
        break;
    default:
        break;
    }
}

// An empty host name switches the destination off. Dotted text is parsed first, so the resolver,
// which may let other tasks run, is needed just for names.
bool destination_address(int k, uint8_t address[4]) {
    const char* host = k == 1 ? g_params.nf_trap_ip1 : g_params.nf_trap_ip2;
    if (!host || !*host) return false;
    if (ipv4_parse_decimal(host, address)) return true;
    return resolve_host_ipv4(host, address) == 0;
}

const char* destination_community(int k) {
    const char* c = k == 1 ? g_params.nf_trap_com1 : g_params.nf_trap_com2;
    return c ? c : "";
}

// Builds the trap in m with destination k's community; the message keeps its own.
void build_for_destination(SnmpMessage* m, int k) {
    // The community in m belongs to the request being handled. It is swapped out for the build and
    // put back, while the encoded bytes keep the destination's.
    char request_community[17];
    memcpy(request_community, m->community, sizeof request_community);
    snprintf(m->community, sizeof m->community, "%s", destination_community(k));
    snmp_build_message(m);
    memcpy(m->community, request_community, sizeof request_community);
}

// Sends the trap built in m to destination k's port 162. The socket's peer, the sender of the
// message being handled, is put back afterwards.
void send_to_destination(SnmpMessage* m, int k) {
    uint8_t address[4];
    if (!m->socket || !destination_address(k, address)) return;
    Socket* s = m->socket;
    // The same socket still has to answer the request's sender, so its peer is saved before it is
    // pointed at the destination.
    sockaddr_storage peer = s->peer;
    socklen_t peer_len = s->peer_len;
    uint32_t net;
    memcpy(&net, address, 4);
    sock_set_peer_ipv4(s, net, 162);
    snmp_send_udp(m);
    sock_set_peer_addr(s, reinterpret_cast<const sockaddr*>(&peer), peer_len);
}

} // namespace

// Encodes from the inside out, because each BER length stands before its content: the fields go
// into pdu, version, community and pdu into body, and body into m->encoded. Both work buffers are
// static and shared by all calls, so one build must end before the next begins.
int snmp_build_message(SnmpMessage* m) {
    static uint8_t pdu[SNMP_MESSAGE_MAX + 64];
    static uint8_t body[SNMP_MESSAGE_MAX + 96];
    size_t n = 0;
    if (m->pdu_type == SNMP_PDU_TRAP) {
        SnmpOid enterprise;
        // Generic traps 0 to 5 are the standard ones and carry the snmp group's OID; 6 is
        // enterprise-specific and carries the private one.
        enterprise.length = static_cast<uint8_t>(
            mib_oid_from_text(m->generic_trap <= 5 ? "1.3.6.1.2.1.11" : "1.3.6.1.4.1.9157",
                              enterprise.content, SNMP_OID_MAX));
        n += ber_encode_oid(pdu + n, &enterprise);
        n += put_tlv(pdu + n, SNMP_T_IPADDR, ip_settings().address, 4);
        n += ber_encode_integer(pdu + n, SNMP_T_INTEGER, m->generic_trap);
        n += ber_encode_integer(pdu + n, SNMP_T_INTEGER, m->specific_trap);
        // Counted from the same start as sysUpTime.
        n += ber_encode_integer(pdu + n, SNMP_T_TIMETICKS, static_cast<uint32_t>(clock_uptime()));
    } else {
        // Counted at each build, so a response should be built once per answer.
        count_error_status(m->error_status);
        n += ber_encode_integer(pdu + n, SNMP_T_INTEGER, static_cast<uint32_t>(m->request_id));
        n += ber_encode_integer(pdu + n, SNMP_T_INTEGER, m->error_status);
        n += ber_encode_integer(pdu + n, SNMP_T_INTEGER, m->error_index);
    }
    // Both kinds end in the varbind list; with no varbinds it is still written, as an empty
    // sequence.
    n += put_tlv(pdu + n, 0x30, m->varbinds, m->varbinds_length);

    const char* community = m->community;
    // Version 0 stands for SNMPv1.
    size_t b = ber_encode_integer(body, SNMP_T_INTEGER, 0);
    b += put_tlv(body + b, SNMP_T_OCTETS, reinterpret_cast<const uint8_t*>(community),
                 strnlen(community, 16));
    b += put_tlv(body + b, static_cast<uint8_t>(m->pdu_type), pdu, n);
    // Cleared before the size check, so a message that does not fit reads as nothing to send. The
    // 6 spare bytes are for the outer tag and length.
    m->encoded_length = 0;
    if (b + 6 > sizeof m->encoded) return 0;
    m->encoded_length = put_tlv(m->encoded, 0x30, body, b);
    return 1;
}

void snmp_send_udp(SnmpMessage* m) {
    if (m->transport != SNMP_TRANSPORT_UDP || !m->encoded_length) return;
    if (m->socket && sock_send_datagram(m->socket, m->encoded, m->encoded_length, 1) < 0)
        perror("snmp_send_udp");
    snmp_count_sent(m->pdu_type);
}

void snmp_count_sent(uint32_t pdu_type) {
    ++g_snmp_counters[SNMP_OUT_PKTS];
    ++g_snmp_counters[pdu_type == SNMP_PDU_TRAP ? SNMP_OUT_TRAPS : SNMP_OUT_GET_RESPONSES];
}

// Codes 0 to 5 are generic traps. Above that a code is port * 256 + 6 + specific trap: 263 gives
// port 1 and, from 263 % 256 - 6, specific trap 1.
void snmp_send_traps(SnmpMessage* m, uint32_t code) {
    bool printer = code > 5;
    int port = static_cast<int>(code / 256);
    static uint16_t last_trapped[8];
    uint32_t status = 0;
    if (printer) {
        if (port < 0 || port >= 8) return;
        // The port's status word: pprtError.<port + 1> of the private subtree.
        char dotted[48];
        snprintf(dotted, sizeof dotted, "1.3.6.1.4.1.9157.2.2.2.1.2.%d", port + 1);
        SnmpOid oid;
        SnmpValue value;
        oid.length = static_cast<uint8_t>(mib_oid_from_text(dotted, oid.content, SNMP_OID_MAX));
        // Read once, so both destinations are judged by the same status. A failed read sends
        // nothing and keeps the remembered status.
        if (mib_get(&oid, &value, 0) != SNMP_NO_ERROR) return;
        status = value.integer;
    }
    for (int k = 1; k <= 2; ++k) {
        m->pdu_type = SNMP_PDU_TRAP;
        m->varbinds_length = 0;
        if (!printer) {
            bool authen = k == 1 ? g_params.nf_trap_aut1 : g_params.nf_trap_aut2;
            // Code 4, authenticationFailure, goes only to destinations that ask for it.
            if (code == 4 && !authen) continue;
            m->generic_trap = code;
            m->specific_trap = 0;
        } else {
            bool wanted = k == 1 ? g_params.nf_trap_pr1 : g_params.nf_trap_pr2;
            uint16_t mask = k == 1 ? g_params.nf[port].trap_mask1 : g_params.nf[port].trap_mask2;
            // Only a change in a bit the destination watches is news. With last status 1 and
            // status 5 the XOR is 4: mask 4 gets a trap, mask 1 does not.
            if (!wanted || !((status ^ last_trapped[port]) & mask)) continue;
            m->generic_trap = 6;
            m->specific_trap = (code % 256) - 6;
            // One varbind: pprtError of the port, masked.
            SnmpOid oid;
            char dotted[48];
            snprintf(dotted, sizeof dotted, "1.3.6.1.4.1.9157.2.2.2.1.2.%d", port + 1);
            oid.length = static_cast<uint8_t>(mib_oid_from_text(dotted, oid.content, SNMP_OID_MAX));
            SnmpValue value;
            value.type = SNMP_T_INTEGER;
            value.length = 4;
            value.integer = status & mask;
            uint8_t body[SNMP_OID_MAX + 16];
            size_t n = ber_encode_oid(body, &oid);
            n += ber_encode_value(body + n, &value);
            m->varbinds[0] = 0x30;
            // Counts the varbind's tag, length octets and content; snmp_build_message adds the
            // enclosing list.
            m->varbinds_length = 1 + ber_put_length(m->varbinds + 1, n, body) + n;
        }
        build_for_destination(m, k);
        m->transport = SNMP_TRANSPORT_UDP;
        send_to_destination(m, k);
    }
    // Stored after the loop: set earlier, it would hide the change from the second destination.
    if (printer) last_trapped[port] = static_cast<uint16_t>(status);
    // The traps went to their destinations; none of them is an answer to the message.
    m->encoded_length = 0;
}

// Sends one trap through a socket of its own, so m needs none. The caller fills in the trap
// numbers and varbinds. True means the send was tried, not that the datagram arrived.
bool snmp_send_trap_once(SnmpMessage* m, int k, uint16_t port) {
    uint8_t address[4];
    if (!destination_address(k, address)) return false;
    m->pdu_type = SNMP_PDU_TRAP;
    build_for_destination(m, k);
    if (!m->encoded_length) return false;
    Socket s;
    sock_init(&s);
    if (!sock_open(&s, AF_INET, SOCK_DGRAM, 0)) return false;
    uint32_t net;
    memcpy(&net, address, 4);
    sock_set_peer_ipv4(&s, net, port);
    Socket* own = m->socket;
    uint32_t transport = m->transport;
    // snmp_send_udp takes socket and transport from the message, so both are lent for the call.
    // They must be restored because s ends with this function.
    m->socket = &s;
    m->transport = SNMP_TRANSPORT_UDP;
    snmp_send_udp(m);
    m->socket = own;
    m->transport = transport;
    m->encoded_length = 0;
    sock_close(&s, 0, 0);
    return true;
}
