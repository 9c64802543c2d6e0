// Printer ports: the PeripheralIO port object, the port tables, the port-by-index interface the
// rest of the system uses, port set-up, and the plug-in points of the ports (claim provider,
// feature registry, port events). The one header other subsystems include from printing/ports;
// drivers and the port units also use ports_internal.h beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/kernel.h"
#include "base/buffer.h"
#include "codecs/ber.h"
#include "runtime/events.h"

struct PeripheralIO;
struct PJL_Parser;        // PJL status session of a port (printing/status)
struct EpsonStatusReader; // Epson status reader of a port (printing/status)
struct ReplyFilter;       // reply filters of a port (ports_internal.h)

// The answer of the port's PJL status session to a control code; -1 when it has none.
int port_pjl_control(PeripheralIO* p, int handle, int code, intptr_t arg);

// SNMP request handed to a port that answers for its printer (and to control code 85).
struct MibRequest {
    SnmpOid* oid;
    SnmpValue* value;
};

// ---- Port kinds, handles, control codes ------------------------------------------------

enum PortKind : int32_t {
    PORT_KIND_NONE = 0, // the placeholder
    PORT_KIND_USB = 1,
    PORT_KIND_LPT = 2,
    PORT_KIND_SERIAL = 3,
    PORT_KIND_DOT4 = 4, // IEEE 1284.4 session layered on a physical port
    PORT_KIND_EPSON_CARD = 8,
    PORT_KIND_VASK = 9,
};

enum PortHandleBits : int {
    PORT_READ = 0x1,
    PORT_WRITE = 0x2,
    PORT_NO_TASK = 0x4, // opened from the main loop: never waits, holds no lock
};

enum PortControlCode : int {
    PCTL_STATUS_WORD = 2,
    PCTL_STATUS_TEXT = 3,
    PCTL_DEVICE_ID = 4,
    PCTL_EPSON_QUERY = 5,
    PCTL_EPSON_READER = 6,
    PCTL_FLUSH_TIMEOUT = 7,
    PCTL_MAIN_SYSINFO = 8,
    PCTL_DESCRIPTOR = 10,
    PCTL_SYNC = 11,
    PCTL_STROBE_TIME = 12,
    PCTL_SETHOLD_TIME = 13,
    PCTL_ECP_MODE = 14,
    PCTL_ECP_CHANNEL = 15,
    PCTL_PJL_MIB = 85,
};
// The printer's page counter, answered by a port's PJL status session.
constexpr int PORT_CODE_PAGE_COUNTER = 33;

// Status word answer of a port without a selected printer.
constexpr int32_t PORT_STATUS_NO_SELECT = 0x200;

// Argument of control code 3: the caller's text buffer.
struct PortTextBuffer {
    char* text;
    size_t size;
};

// ---- The operation table ------------------------------------------------------------

struct PortOps {
    void (*connect)(PeripheralIO* p, intptr_t arg);                               // 0
    void (*disconnect)(PeripheralIO* p);                                          // 1
    int (*open)(PeripheralIO* p, int mode, intptr_t arg);                         // 2
    int (*read)(PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout); // 3
    int (*write)(PeripheralIO* p, int handle, Buffer* record, Ticks timeout);     // 4
    void (*close)(PeripheralIO* p, int handle);                                   // 5
    int (*control)(PeripheralIO* p, int handle, int code, intptr_t arg);          // 6
    void (*service)(PeripheralIO* p);                                             // 7
    int (*online)(PeripheralIO* p);                                               // 8
    int (*reserved9)(PeripheralIO* p);                                            // 9
    int (*write_unit)(PeripheralIO* p);                                           // 10
    int (*read_unit)(PeripheralIO* p);                                            // 11
    int (*answers_mib)(PeripheralIO* p);                                          // 12
    int (*is_zelo)(PeripheralIO* p);                                              // 13
    int (*mib_get)(PeripheralIO* p, MibRequest* request);                         // 14
    int (*mib_get_next)(PeripheralIO* p, MibRequest* request);                    // 15
    int (*mib_set)(PeripheralIO* p, MibRequest* request);                         // 16
    int (*offers_web_channel)(PeripheralIO* p);                                   // 17
    void* (*channel_socket)(PeripheralIO* p, int handle);                         // 18
    int (*ready)(PeripheralIO* p, int mode, intptr_t arg);                        // 19
    int (*await_reply)(PeripheralIO* p, int channel, Ticks timeout);              // 20
    void (*flush)(PeripheralIO* p, Ticks timeout);                                // 21
    int (*setup)(PeripheralIO* p, int mode);                                      // 22
    int (*offers_descriptor)(PeripheralIO* p);                                    // 23
    int (*counts_pages)(PeripheralIO* p);                                         // 24
    int (*enqueue)(PeripheralIO* p, Buffer* record);                              // 25
};

// The base class's table; derived tables start as a copy and replace their own slots.
extern const PortOps g_base_port_ops;

// ---- PeripheralIO -------------------------------------------------------------------------

// Storage sizes of the receive ring and its chunk queue (operations in ports_internal.h).
constexpr int RX_RING_SIZE = 8193; // holds at most 8192 bytes, so full and empty differ
constexpr int RX_RING_MAX = 8192;
constexpr int CHUNK_SLOTS = 17; // holds at most 16 chunks
constexpr int CHUNK_MAX = 16;

struct RxChunk {
    uint8_t* data;
    intptr_t length;
};

constexpr size_t DEVICE_ID_SIZE = 512;
constexpr size_t ID_FIELD_SIZE = 64;
constexpr size_t CMD_SET_SIZE = 128;

struct PeripheralIO {
    const PortOps* ops = &g_base_port_ops;
    PeripheralIO* lower = this;
    int32_t kind = 0;
    int32_t brand = 0; // 1 HP, 2 Marvane, 3 EPSON, 5 Halvern family, 8 ORBA
    int32_t port_index = 0;
    int32_t device_number = 0;
    const char* kind_name = nullptr;
    uint8_t connected = 0;
    // Set at construction and when the printer leaves a session layered on the port; the port
    // then waits for the printer to settle at its next connect (only the USB port acts on it).
    uint8_t first_start = 1;
    int32_t poll_period = 1;
    Ticks last_poll = 0;
    TaskLock lock;
    char raw_id[DEVICE_ID_SIZE] = {};
    size_t raw_id_len = 0;
    char model[ID_FIELD_SIZE] = {};
    char manufacturer[ID_FIELD_SIZE] = {};
    char command_set[CMD_SET_SIZE] = {};
    int32_t status_detail = 0;
    int32_t status_word = 0;
    void* heap_mark = nullptr;
    uint8_t layered = 0;
    int32_t owner_task = -1;
    Ticks flush_timeout = 0;

    uint8_t rx[RX_RING_SIZE] = {};
    int32_t rx_wpos = 0;
    int32_t rx_rpos = 0;
    int32_t rx_count = 0;
    RxChunk chunks[CHUNK_SLOTS] = {};
    int32_t chunk_wpos = 0;
    int32_t chunk_rpos = 0;
    int32_t chunk_count = 0;
    RxChunk* last_chunk = nullptr;
    int32_t scan_mark = 0;

    std::vector<ReplyFilter*> filters;
    PJL_Parser* pjl = nullptr;
    EpsonStatusReader* epson = nullptr; // made by control code 6 on an EPSON printer's port

    // Operation calls through the table.
    void connect(intptr_t arg) { ops->connect(this, arg); }
    void disconnect() { ops->disconnect(this); }
    int open(int mode, intptr_t arg) { return ops->open(this, mode, arg); }
    int read(int handle, void* buf, size_t n, Ticks timeout) {
        return ops->read(this, handle, buf, n, timeout);
    }
    int write(int handle, Buffer* record, Ticks timeout) {
        return ops->write(this, handle, record, timeout);
    }
    void close(int handle) { ops->close(this, handle); }
    // A port with a PJL status session offers every code to the session first.
    int control(int handle, int code, intptr_t arg) {
        int answer = pjl ? port_pjl_control(this, handle, code, arg) : -1;
        return answer != -1 ? answer : ops->control(this, handle, code, arg);
    }
    void service() { ops->service(this); }
    int online() { return ops->online(this); }
    int ready(int mode, intptr_t arg) { return ops->ready(this, mode, arg); }
    void flush(Ticks timeout) { ops->flush(this, timeout); }
    int setup(int mode) { return ops->setup(this, mode); }
    int enqueue(Buffer* record) { return ops->enqueue(this, record); }
};

// The placeholder port object that fills every port-table entry without a driver.
PeripheralIO* port_placeholder();

// Position of pattern in text comparing A-Z as a-z; -1 for none (and for an empty text).
ptrdiff_t str_find_nocase(const char* text, const char* pattern);

// ---- Port tables ---------------------------------------------------------------------------

constexpr int PORT_COUNT = 8;

// Every entry of both tables at the placeholder, every job handle -1.
void port_tables_init();
// Physical / active entry of index i; the placeholder for an index outside 0 to 7.
PeripheralIO* port_physical(int i);
PeripheralIO* port_active(int i);
void port_set_physical(int i, PeripheralIO* p);
void port_set_active(int i, PeripheralIO* p);
int port_job_handle(int i);
void port_job_handles_clear();
// Number of printer ports of the product (at most 8).
int ports_count();

// ---- Port-by-index interface (index 0 to 7; the active object unless said) ------------------

// In a stop, a port that may not wait gives the status last reported without asking it.
uint16_t port_status_word(int i);
const char* port_device_id(int i);
const char* port_model(int i);
const char* port_manufacturer(int i);
const char* port_command_set(int i);
const char* port_serial_number(int i);
intptr_t port_descriptor(int i);
int port_open_reverse(int i);
// 0 when job data the port had taken since port_open_reverse was lost, else 1.
int port_close_reverse(int i);
// A driver that drops job data it had taken (its device went away, a transfer failed) notes
// it here, so the job on port i is not taken for complete.
void port_note_data_lost(int i);
// Whether a record written to a port carries job data, whose loss the port notes: not one
// marked BUF_CONTROL (a link's own packet), whose loss loses nothing of a job.
inline bool port_job_record(const Buffer& record) {
    return !(record.flags & BUF_CONTROL);
}
// Whether the port has lost job data since port_open_reverse, asked without closing it.
bool port_data_lost(int i);
// False for an index without a port driver (the placeholder): no printer can connect there.
bool port_has_driver(int i);
int port_write(int i, Buffer* record);
int port_writable(int i);
// Waits (bounded) while the link layered on port i's device is ending: it has left its printer,
// but the device still holds its transfers, whose job data the device notes as lost only when
// it lets go of them. Afterwards port_data_lost tells what the ended link lost.
void port_wait_let_go(int i);
int port_protocol_setup(int i);
int port_protocol_return(int i);
int port_next_received(int i, Buffer* record);
void port_consume_received(int i, const Buffer* chunk);
void port_drain_received(int i);
uint32_t port_has_data(int i, uint32_t mask);
void ports_service_all();
// From the start of the stop on: drivers cut their waits for a printer short, and only the
// port the stop is disconnecting is still served or asked (it may wait for its printer).
bool ports_stopping();
// The ports' stop begins: from here on, ports_stopping().
void ports_stop_begin();
// Whether a wait for the printer of port i may go on: in a stop, only the stop's own
// disconnect of that port still waits for its printer.
bool port_may_wait(int i);
// The stop's disconnect of port i, once ports_stop_begin has begun the stop.
void port_stop_disconnect(int i);
void port_release_buffer(int ignored, Buffer* record);

// ---- SNMP requests forwarded to the printer of a port ----------------------------------------
// Each returns an SNMP error status (0 with the value, 2 noSuchName, 5 genErr, ...).

int port_mib_get(SnmpOid* oid, SnmpValue* value, int i);
// On success the OID becomes the name the printer returned.
int port_mib_get_next(SnmpOid* oid, SnmpValue* value, int i);
int port_mib_set(SnmpOid* oid, SnmpValue* value, int i);
// The Epson status answer for an OID when the active port object of port i has an EPSON
// printer (brand class 3): 0 with the value; noSuchName for other printers and other OIDs.
int port_epson_mib(const SnmpOid* oid, SnmpValue* value, int i);

// ---- Binary PostScript and TBCP ------------------------------------------------------------
// Flags 0x2 (binary PostScript level 1), 0x4 (level 2) and 0x8 (TBCP) of a claim's open mode.

// The source quoted for the flags into a new heap record (flags 0x20); the result has no data
// and length 0 when memory is short or the source is empty. The source is not changed.
Buffer* tbcp_encode(Buffer* result, const Buffer* source, uint32_t flags);
// At the start of a claim: the set-up text of the claim's first binary-protocol flag to the
// port, after adding the port's reply decoder (once per port object). Nothing without a flag.
void protocol_setup_send(PeripheralIO* p, int handle, int port);
// At the end of a claim: the return text of the claim's first binary-protocol flag.
void protocol_return_send(PeripheralIO* p, int handle, int port);

// ---- Printer alerts ----------------------------------------------------------------------------

// The status bits of a printer alert (Printer MIB alert code and group): cover open, paper jam,
// off line, warming up, paper empty or low, toner empty or low, cassette; 0 for the others.
uint16_t alert_status_bits(int code, int group);

// The status word after a walk of the printer's alert table that found the status bits `found`:
// the bits the last walk reported (`*reported`, kept by the caller per port) come off first, so
// an alert that has cleared no longer shows; then toner low gives way to toner empty or the
// cassette (0x4 to 0x10, 0x20) and paper low to paper empty (0x400 to 0x2). `*reported`
// becomes `found`.
int32_t alert_walk_status(int32_t word, uint16_t found, uint16_t* reported);

// ---- The print channel shared with a card port ------------------------------------------------

// In use while the card port has its print channel open; the descriptor copy of raw jobs fills
// in the peer and the time data last moved.
struct PrintChannel {
    uint8_t in_use = 0;
    Ticks opened = 0;
    uint32_t peer_ipv4 = 0; // host order; the IPv4 address inside a mapped IPv6 address
    uint16_t peer_port = 0;
    Ticks last_activity = 0;
};
PrintChannel* print_channel();

// ---- Printer channels carrying BER ----------------------------------------------------------

constexpr int PRTCHAN_FAILED = -1;   // the channel failed, or the TLV head is malformed
constexpr int PRTCHAN_TOO_LONG = -2; // a TLV longer than the buffer (read and dropped)
// One whole BER TLV from an open channel of a port: the head first (never more bytes than it
// has, so nothing of the next TLV is taken), then the rest; each read waits at most `timeout`
// ticks. Its length, 0 when nothing came within the time-out, or one of the negatives above.
int prtchan_read(PeripheralIO* port, int handle, uint8_t* buf, size_t size, Ticks timeout);

// ---- Set-up and drivers -----------------------------------------------------------------------

// A driver for one port letter of the product's device_types ('U', 'C', 'S', 'B', 'R').
using PortCreate = PeripheralIO* (*)(int device_number, int port_index);
struct PortDriver {
    char letter;
    int32_t kind;
    PortCreate create;
};
// Registers (or replaces) the driver of a letter; false when the registry is full.
bool port_driver_register(char letter, int32_t kind, PortCreate create);
void port_driver_clear();
// Kind of a port letter (0 for letters without a port kind).
int32_t port_kind_of_letter(char letter);

// Port set-up from the product's port letters; then the port daemon "portd". Result 1.
int port_setup();
// Signals the port daemon to stop, disconnects every active port object, stops the features.
void ports_stop_all();

// ---- The claim providers: what the port claims (kept by the layer above) tell the ports -------

// Every slot may be null. Queries go to the first provider, in the order added, that has the
// slot; without one the defaults noted hold.
struct PortClaimProvider : Node {
    uint16_t (*status)(int port) = nullptr; // status word last reported (null: 0x200)
    int (*owner)(int port) = nullptr;       // task holding the claim (null: -1)
    uint32_t (*mode)(int port) = nullptr;   // open mode; flags 0x2/0x4/0x8 binary (null: 0)
    // Binary PostScript / TBCP quoting of a record into a new one; 1 when out holds data.
    int (*binary_encode)(int port, const Buffer* in, Buffer* out, uint32_t flags) = nullptr;
    // Protocol set-up and return strings of the port's printer language.
    void (*protocol_setup)(PeripheralIO* p, int handle, int port) = nullptr;
    void (*protocol_return)(PeripheralIO* p, int handle, int port) = nullptr;
};
// Adds a provider (kept by the caller for the process's life); false when already added.
bool port_claim_provider_add(PortClaimProvider* provider);
void port_claim_provider_remove(PortClaimProvider* provider);
// Forgets every provider (tests).
void port_claim_providers_clear();
// Task holding the claim of port i, -1 when none: drivers signal it when their device changes.
int port_claim_owner(int i);

// ---- The feature registry: driver-level features that plug into every port ----------------------

// Each slot may be null. Queries go to the first feature, in the order added, that has the
// slot; stop runs for every feature in that order.
struct PortFeature : Node {
    const char* name = "";
    // Task started by port set-up when a USB port or a printer interface card was set up.
    TaskEntry usb_side_task = nullptr;
    const char* task_name = "";
    // Runs at ports_stop_all, after every active port object was disconnected.
    void (*stop)() = nullptr;
    // IEEE 1284.4 detection (without one: 3, plain data) and the session object for a
    // variant (1 plain, 2 "D4", 5 ZELO; from port_alloc, or null).
    int (*dot4_detect)(PeripheralIO* p) = nullptr;
    PeripheralIO* (*dot4_session)(int variant, PeripheralIO* physical) = nullptr;
    // PJL status session on a port, and the printer serial number it keeps.
    PJL_Parser* (*pjl_session)(PeripheralIO* p, int plain) = nullptr;
    const char* (*pjl_serial)(PJL_Parser* session) = nullptr;
    // The session's answer to a control code of its port; -1 leaves the code to the port.
    int (*pjl_control)(PJL_Parser* session, int handle, int code, intptr_t arg) = nullptr;
    // Epson status request for an OID on an EPSON printer's port (without one: 2, noSuchName).
    int (*epson_mib)(const SnmpOid* oid, SnmpValue* value, int port) = nullptr;
    // Control codes 5 (Epson status query into a Buffer) and 6 (new Epson status reader) of a
    // port, and the drop of its reader at disconnect.
    int (*epson_control)(PeripheralIO* p, int code, intptr_t arg) = nullptr;
    void (*epson_drop)(PeripheralIO* p) = nullptr;
};
// Adds a feature (kept by the caller for the process's life); false when already added.
bool port_feature_add(PortFeature* feature);
void port_feature_remove(PortFeature* feature);
// Forgets every feature (tests).
void port_features_clear();

// ---- Port events ------------------------------------------------------------------------------

// Port set-up begins (argument 0): the network bring-up starts from here.
extern EventList g_port_setup_started;
// The DNS-SD names of a port may have changed (argument: port index).
extern EventList g_port_names_changed;
// An EPSON printer was found (argument: the printer-maker MIB subtree to enable, 3).
extern EventList g_port_maker_mib_wanted;
// An IEEE 1284.4 session reached the printer's management channel (argument: the brand class
// whose printer-answered MIB subtrees the agent enables).
extern EventList g_port_printer_subtrees_wanted;
