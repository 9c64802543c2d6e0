// The responder's internals shared by its units (names, records, sending, the task).
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "net/mdns/mdns.h"
#include "net/mdns/mdns_wire.h"

struct Socket;

constexpr int BONJOUR_PORTS = 8;
constexpr int BONJOUR_SERVICES = 5;
constexpr int BONJOUR_INSTANCE_SIZE = 129;
constexpr int BONJOUR_HTTP_ROW = 4;

// Record flags per service row and printer port.
enum BonjourFlag : uint8_t {
    BF_SRV = 0x01,
    BF_PTR = 0x02,
    BF_TXT = 0x04,
    BF_A = 0x08,
    BF_ANY = 0x10,
    BF_A_ADDITIONAL = 0x20,
    BF_ASKED = 0x80,
};

struct DnsSdService {
    const char* label;
    uint16_t port;
    uint8_t pending[BONJOUR_PORTS];
    uint8_t announced[BONJOUR_PORTS]; // 1 once announced: owed a goodbye
};
extern DnsSdService g_dnssd_services[BONJOUR_SERVICES];

enum BonjourSendKind : int {
    MDNS_SEND_IMMEDIATE = 1, // pending records but PTR
    MDNS_SEND_LEGACY = 2,    // unicast reply to a one-shot querier
    MDNS_SEND_ANNOUNCE = 3,
    MDNS_SEND_HOST_PROBE = 4,
    MDNS_SEND_SERVICE_PROBE = 5,
    MDNS_SEND_GOODBYE = 6,
    MDNS_SEND_PENDING = 7,
};

struct BonjourContext {
    char instance[BONJOUR_PORTS][BONJOUR_INSTANCE_SIZE] = {};
    int32_t conflict_counter = 0;
    char host[65] = {};
    int32_t probe_state = -1; // -1 restart, 0..2 probing, 3 announcing, 4 running
    Ticks step_time = 0;
    Ticks answer_time = 0;  // 0: none
    Ticks last_tie = 0;     // the own record won a tie last at
    int renames = 0;        // conflicts handled since the last announcement
    int announcements = 0;  // announcements of the current names sent (two, a second apart)
    bool announced = false; // the names went out at least once (goodbye owed)
    int ports = 1;
    uint16_t raw_port[BONJOUR_PORTS] = {};
    uint8_t host_pending = 0;  // BF_A when the host address was asked for
    uint8_t types_pending = 0; // bit per service row: its type owed as an enumeration answer
    uint32_t address = 0;      // network order
    Socket* socket = nullptr;
};

// The query a reply answers (legacy unicast): its header, questions and sender.
struct MdnsQuery {
    MdnsHeader header;
    const uint8_t* data = nullptr;
    size_t questions_end = 0; // offset after the question section
    uint32_t address = 0;     // network order
    uint16_t port = 0;        // host order
};

BonjourContext* bonjour_context();
// A port's text from the first printer source that has the slot; "" without one or a text.
const char* bonjour_port_text(const char* (*BonjourPrinterSource::*slot)(int port), int port);

// Names, TXT, helpers.
int dnssd_service_enabled(int port, int row);
int bonjour_suffix_number(char* name, int cut);
int bonjour_names(BonjourContext* c, int port);
int bonjour_rename(BonjourContext* c);
int bonjour_txt(BonjourContext* c, uint8_t* out, size_t capacity, int row, int port);
void bonjour_counter_from_params(BonjourContext* c);
void bonjour_host_name(const BonjourContext* c, MdnsName* name);
void bonjour_service_name(int row, MdnsName* name);
// "_services._dns-sd._udp.local": the name that lists the service types offered.
void bonjour_enumeration_name(MdnsName* name);
// 1 when the service row is enabled on at least one printer port.
int bonjour_type_offered(const BonjourContext* c, int row);
void bonjour_instance_wire(const BonjourContext* c, int row, int port, MdnsName* name);
void bonjour_fill_ports(BonjourContext* c);

// Builds and sends the messages of one kind; 1 when sent.
int mdns_send(BonjourContext* c, int kind, const MdnsQuery* query);
// Handles one received message; the sender's address (network order) and port (host order).
void mdns_process_message(BonjourContext* c, const uint8_t* data, size_t size, uint32_t address,
                          uint16_t port);
// The sending step after a message or a time-out.
void bonjour_send_pending(BonjourContext* c);
