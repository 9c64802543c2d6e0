// Printer ports: the PeripheralIO port model shared by every port driver, the port tables,
// the port-by-index interface the rest of the system uses, port set-up and the port daemon.
// The one header other subsystems include from printing/ports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/kernel.h"
#include "base/buffer.h"
#include "codecs/ber.h"

struct PeripheralIO;
struct PJL_Parser; // PJL status session of a port (printing/status)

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

// Status word answer of a port without a selected printer.
constexpr int32_t PORT_STATUS_NO_SELECT = 0x200;

// Argument of control code 3: the caller's text buffer.
struct PortTextBuffer {
    char* text;
    size_t size;
};

// ---- Reply filters ------------------------------------------------------------------

struct ReplyFilter;
struct ReplyFilterOps {
    // May change the record's data pointer and length; a record pointed at bytes of the
    // filter's own carries flags that say how to release them.
    void (*convert)(ReplyFilter* filter, Buffer* record);
    void (*nop)(ReplyFilter* filter);
    void (*destroy)(ReplyFilter* filter); // deletes the filter (disconnect)
};
struct ReplyFilter {
    const ReplyFilterOps* ops;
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

// ---- Receive ring ---------------------------------------------------------------------

constexpr int RX_RING_SIZE = 8193; // holds at most 8192 bytes, so full and empty differ
constexpr int RX_RING_MAX = 8192;
constexpr int CHUNK_SLOTS = 17; // holds at most 16 chunks
constexpr int CHUNK_MAX = 16;

struct RxChunk {
    uint8_t* data;
    intptr_t length;
};

struct RxRegion {
    uint8_t* start;
    intptr_t length;
};

// ---- PeripheralIO -------------------------------------------------------------------------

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
    int control(int handle, int code, intptr_t arg) {
        return ops->control(this, handle, code, arg);
    }
    void service() { ops->service(this); }
    int online() { return ops->online(this); }
    int ready(int mode, intptr_t arg) { return ops->ready(this, mode, arg); }
    void flush(Ticks timeout) { ops->flush(this, timeout); }
    int setup(int mode) { return ops->setup(this, mode); }
    int enqueue(Buffer* record) { return ops->enqueue(this, record); }
};

// Construction: the base state for a driver object (derived constructors run it first).
void pio_construct(PeripheralIO* p, int device_number, int port_index, const char* kind_name);
// "~PeripheralIO": message on standard error, frees the filter list's nodes (not the filters).
void pio_destroy(PeripheralIO* p);
// Zeroed storage for a port object; the daemon exits with status 1 when memory is exhausted.
// The next pio_construct on this block sets its heap self-mark.
void* port_alloc(size_t size);
// Frees an object only when its heap self-mark is its own address. No destructor runs:
// a driver class releases storage of its own (containers, records) before this.
void port_free(PeripheralIO* p);

// Base operations, for derived tables that extend rather than replace a slot.
void pio_base_connect(PeripheralIO* p, intptr_t arg);
void pio_base_disconnect(PeripheralIO* p);
int pio_base_open(PeripheralIO* p, int mode, intptr_t arg);
int pio_base_read(PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout);
int pio_base_write(PeripheralIO* p, int handle, Buffer* record, Ticks timeout);
void pio_base_close(PeripheralIO* p, int handle);
int pio_base_control(PeripheralIO* p, int handle, int code, intptr_t arg);
void pio_base_service(PeripheralIO* p);
int pio_base_enqueue(PeripheralIO* p, Buffer* record);

// The placeholder port object that fills every port-table entry without a driver.
PeripheralIO* port_placeholder();

// Opens a port for a job's data (mode 2; argument by kind); handle or -1.
int open_for_job(PeripheralIO* p);
// The printer's serial number as kept by the port's PJL session, "" without one.
const char* port_pjl_serial(PeripheralIO* p);

// ---- Receive side -----------------------------------------------------------------------

// Appends received bytes at the ring's write position; a byte that finds 8192 bytes in
// the ring is dropped. Returns the number stored.
int ring_append(PeripheralIO* p, const uint8_t* data, size_t n);
void ring_reset(PeripheralIO* p);
bool ring_next_region(PeripheralIO* p, RxRegion* region);
void ring_unwrite(PeripheralIO* p, int32_t n);
void ring_consume_to(PeripheralIO* p, int32_t position);
// Hands newly received bytes to the filters and chunks (drivers call it after appending).
// Without an owner they are dropped after the filters saw them; with every chunk slot taken
// they wait in the ring, unscanned, until a chunk is consumed.
void receive_dispatch(PeripheralIO* p, int owner_task);
// Takes the oldest chunk: record {data, length, flags 0}; 0 when none is queued.
int chunk_take(PeripheralIO* p, Buffer* record);
// Consumes the ring up to the end of the chunk; an emptied ring is reset.
void chunk_consume(PeripheralIO* p, const Buffer* chunk);
void port_add_filter(PeripheralIO* p, ReplyFilter* filter);

// ---- Device ID ------------------------------------------------------------------------------

// Stores a device ID as read from the printer: two length bytes (big-endian, counting
// themselves) and the text. Only bytes both announced and received are kept; a reply
// shorter than its header stores an empty ID. Returns the stored text length.
size_t device_id_store(PeripheralIO* p, const uint8_t* reply, size_t received);
// Parses the raw device ID into model, manufacturer and command set; sets the brand class.
void scan_device_id(PeripheralIO* p);
// The n-th comma-separated token of the command set (from 1); n = 0 gives "Unknown".
const char* cmd_token(PeripheralIO* p, int n, int* length);
// Copies at most 63 bytes of text (stopping at a NUL) into a 64-byte field.
void id_field_set(char* field, const char* text);

// ---- Text helpers -------------------------------------------------------------------------

// Position of pattern in text comparing A-Z as a-z; -1 for none (and for an empty text).
ptrdiff_t str_find_nocase(const char* text, const char* pattern);
size_t wstr_bytes(const uint16_t* text);
const char* text_bidirectional();
const char* text_unidirectional();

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

// Port-table lock: a counting lock with room for 4 waiters.
struct PortTableLock {
    int32_t count = 0;
    int32_t wpos = 0;
    int32_t rpos = 0;
    int32_t queued = 0;
    int32_t ring[5] = {};
};
PortTableLock* port_table_lock();
int port_lock_wait(PortTableLock* lock);
void port_lock_release(PortTableLock* lock);
// Raises the count and waits when held; 1 when the caller holds the lock.
int port_table_lock_take(PortTableLock* lock);
int port_lock_take(TaskLock* lock, int32_t timeout);

// ---- Port-by-index interface (index 0 to 7; the active object unless said) ------------------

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
// False for an index without a port driver (the placeholder): no printer can connect there.
bool port_has_driver(int i);
int port_write(int i, Buffer* record);
int port_writable(int i);
int port_protocol_setup(int i);
int port_protocol_return(int i);
int port_next_received(int i, Buffer* record);
void port_consume_received(int i, const Buffer* chunk);
void port_drain_received(int i);
uint32_t port_has_data(int i, uint32_t mask);
void ports_service_all();
void port_release_buffer(int ignored, Buffer* record);
int port_stub_zero(int i, Ticks timeout);
int port_mib_stub();

// ---- SNMP requests forwarded to the printer of a port ----------------------------------------
// Each returns an SNMP error status (0 with the value, 2 noSuchName, 5 genErr, ...).

int port_mib_get(SnmpOid* oid, SnmpValue* value, int i);
// On success the OID becomes the name the printer returned.
int port_mib_get_next(SnmpOid* oid, SnmpValue* value, int i);
int port_mib_set(SnmpOid* oid, SnmpValue* value, int i);
// One bare SNMP PDU (0xA0 get, 0xA1 get-next, 0xA3 set) on an open printer channel; for
// get-next the OID becomes the returned name.
int snmp_pdu_request(PeripheralIO* port, int handle, int pdu_type, SnmpOid* oid, SnmpValue* value);
// The lock that lets one forwarded request at a time onto the IEEE 1284.4 MIB channels.
TaskLock* port_mib_lock();

// ---- Set-up, drivers and the port daemon ------------------------------------------------------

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

// Port set-up from the product's port letters; then portd_start. Result 1.
int port_setup();
// Job handles -1, the SNMP port-configuration value, task "portd".
void portd_start();
void portd(intptr_t arg1, intptr_t arg2); // task body of "portd"
int portd_task_id();
// Signals the port daemon to stop and disconnects every active port object.
void ports_stop_all();
// SNMP port-configuration value: 1 for one port, 2 for two, 3 for more.
int ports_config_value();

constexpr int PORTD_PASS_TICKS = 200;

// ---- Hook points for layers that plug in later (null: the default noted) ---------------------

// Network bring-up task start (net_init); called first by port_setup.
extern void (*ports_net_init_hook)();
// Task body of "usb_printer_portd"; started by port_setup when a USB port or Epson card exists.
extern TaskEntry ports_usb_portd_entry;
// USB shutdown at ports_stop_all.
extern void (*ports_usb_shutdown_hook)();
// DNS-SD names of a port changed (bonjour_names); only while `bonjour` is on.
extern void (*ports_bonjour_names_hook)(int port_index);
// An EPSON printer was found: enable the printer-maker MIB subtrees (3, 1).
extern void (*ports_mib_enable_hook)(int subtree, int on);
// Port claim: the configured status word (null: 0x200), the claim's owner task (null: -1)
// and the binary-protocol mode flags 0x2/0x4/0x8 (null: 0).
extern uint16_t (*port_claim_status_hook)(int port_index);
extern int (*port_claim_owner_hook)(int port_index);
extern uint32_t (*port_claim_mode_hook)(int port_index);
// Binary PostScript / TBCP quoting of a record into a new one; 1 when out holds data.
extern int (*port_binary_encode_hook)(int port_index, const Buffer* in, Buffer* out,
                                      uint32_t flags);
// Protocol set-up and return strings of the port's printer language.
extern void (*port_protocol_setup_hook)(PeripheralIO* p, int handle, int port_index);
extern void (*port_protocol_return_hook)(PeripheralIO* p, int handle, int port_index);
// IEEE 1284.4 detection (null: 3, plain data) and session creation (variant 1 plain,
// 2 "D4", 5 ZELO; an object from port_alloc, or null).
extern int (*port_dot4_detect_hook)(PeripheralIO* p);
extern PeripheralIO* (*port_dot4_session_hook)(int variant, PeripheralIO* physical);
// PJL status session on a port; its serial number.
extern PJL_Parser* (*port_pjl_session_hook)(PeripheralIO* p, int plain);
extern const char* (*port_pjl_serial_hook)(PJL_Parser* session);
// Epson status request for an OID on an EPSON printer's port (null: 2, noSuchName).
extern int (*port_epson_mib_hook)(const SnmpOid* oid, SnmpValue* value, int port);
