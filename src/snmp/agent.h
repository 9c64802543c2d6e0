// The SNMPv1 agent: task "snmpd" on UDP 161, message and community checks, PDU processing,
// GetResponse building and the traps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codecs/ber.h"

struct Socket;

// The snmp group's 27 counters in MIB order (numbers 1 to 29 without 7 and 23).
enum SnmpCounter : int {
    SNMP_IN_PKTS,
    SNMP_OUT_PKTS,
    SNMP_IN_BAD_VERSIONS,
    SNMP_IN_BAD_COMMUNITY_NAMES,
    SNMP_IN_BAD_COMMUNITY_USES,
    SNMP_IN_ASN_PARSE_ERRS,
    SNMP_IN_TOO_BIGS,
    SNMP_IN_NO_SUCH_NAMES,
    SNMP_IN_BAD_VALUES,
    SNMP_IN_READ_ONLYS,
    SNMP_IN_GEN_ERRS,
    SNMP_IN_TOTAL_REQ_VARS,
    SNMP_IN_TOTAL_SET_VARS,
    SNMP_IN_GET_REQUESTS,
    SNMP_IN_GET_NEXTS,
    SNMP_IN_SET_REQUESTS,
    SNMP_IN_GET_RESPONSES,
    SNMP_IN_TRAPS,
    SNMP_OUT_TOO_BIGS,
    SNMP_OUT_NO_SUCH_NAMES,
    SNMP_OUT_BAD_VALUES,
    SNMP_OUT_GEN_ERRS,
    SNMP_OUT_GET_REQUESTS,
    SNMP_OUT_GET_NEXTS,
    SNMP_OUT_SET_REQUESTS,
    SNMP_OUT_GET_RESPONSES,
    SNMP_OUT_TRAPS,
    SNMP_COUNTER_COUNT
};
extern uint32_t g_snmp_counters[SNMP_COUNTER_COUNT];

constexpr uint32_t SNMP_TRANSPORT_UDP = 0x2000;
constexpr uint32_t SNMP_TRANSPORT_PRINTER = 0x10000000;
constexpr size_t SNMP_MESSAGE_MAX = 1436;
constexpr size_t SNMP_UDP_RESPONSE_LIMIT = 1368;
constexpr size_t SNMP_PRINTER_RESPONSE_LIMIT = 992;

// The agent's work record for one message.
struct SnmpMessage {
    const uint8_t* data = nullptr; // unread bytes of the received message
    size_t length = 0;
    size_t cut_bytes = 0; // bytes of the datagram beyond the receive buffer, not in data
    char community[17] = {};
    uint32_t pdu_type = 0;
    int32_t request_id = 0;
    uint32_t error_status = 0;
    uint32_t error_index = 0;
    uint8_t varbinds[SNMP_MESSAGE_MAX]; // the response varbind list (SEQUENCE included)
    size_t varbinds_length = 0;
    uint8_t encoded[SNMP_MESSAGE_MAX]; // the whole outgoing message
    size_t encoded_length = 0;
    uint32_t generic_trap = 0;
    uint32_t specific_trap = 0;
    uint32_t transport = SNMP_TRANSPORT_UDP;
    Socket* socket = nullptr;
    int port = 0; // printer port index from the community suffix
};

// Read communities (settings of the agent, not parameters).
extern const char* g_snmp_read_communities[3];

// Checks one UDP message and, when it is to be answered, leaves the GetResponse in
// message->encoded (encoded_length > 0). Authentication failures send their trap.
void snmp_handle_message(SnmpMessage* message);
// Decodes the PDU after the community and runs it through the registry; 1 when a response
// varbind list is ready, 0 when nothing is to be sent.
int snmp_process_pdu(SnmpMessage* message);
// Encodes the whole SNMPv1 message (GetResponse or Trap) into message->encoded.
int snmp_build_message(SnmpMessage* message);
// Code 0..5: generic trap; (port index * 256) + 7: printer trap for that port. The message
// holds no answer afterwards; its socket's peer is left as it was.
void snmp_send_traps(SnmpMessage* message, uint32_t code);
void snmp_send_udp(SnmpMessage* message);
// Sends the trap in the message (varbinds, generic and specific trap set) to trap destination
// k (1 or 2) on the given UDP port through a socket of its own; false when k has no address or
// the trap could not be built or sent.
bool snmp_send_trap_once(SnmpMessage* message, int k, uint16_t port);
// Counts one UDP message sent (snmpOutPkts and its kind).
void snmp_count_sent(uint32_t pdu_type);

// Entry of task "snmpd" (socket, unused).
void snmpd_task(intptr_t socket, intptr_t unused);
constexpr int SNMPD_STACK = 2048;
