// What only the port units and the port drivers use: reply filters, the base operations and
// object life, the receive ring and its chunks, device ID parsing, the port-table lock, the
// printer channel PDUs, the port daemon, and the lookups into the feature registry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/registry.h"
#include "printing/ports/ports.h"

// ---- Reply filters ------------------------------------------------------------------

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

// The reply decoder of binary-protocol claims: takes the quoting off the printer's answers,
// drops the universal exit sequence and signals EV_TBCP to the claim's owner on an end of job.
// Its state is kept per printer port index, not per decoder, and lasts across claims.
void tbcp_decode(ReplyFilter* filter, Buffer* record);
ReplyFilter* tbcp_decoder_new(int port); // the decoder of a port index; null outside 0 to 7
void tbcp_state_reset();                 // every port's decoder state back to the start
// The set-up and return texts of one flag as views of constant text (none: an empty record).
Buffer protocol_setup_record(uint32_t flag);
Buffer protocol_return_record(uint32_t flag);

// ---- Object life and base operations ---------------------------------------------------------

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

// Opens a port for a job's data (mode 2; argument by kind); handle or -1.
int open_for_job(PeripheralIO* p);
// The printer's serial number as kept by the port's PJL session, "" without one.
const char* port_pjl_serial(PeripheralIO* p);
// Control codes 5 (Epson status query, argument a Buffer*) and 6 (new Epson status reader) of
// the USB, parallel and IEEE 1284.4 session ports: 0, or -1 without a reader (or without the
// Epson feature). port_epson_drop lets go of the port's reader (disconnect).
int port_epson_control(PeripheralIO* p, int code, intptr_t arg);
void port_epson_drop(PeripheralIO* p);

// ---- Receive side -----------------------------------------------------------------------

struct RxRegion {
    uint8_t* start;
    intptr_t length;
};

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

// ---- Port-table lock ---------------------------------------------------------------------------

// A counting lock with room for 4 waiters.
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

// ---- Printer channel PDUs -----------------------------------------------------------------------

// One bare SNMP PDU (0xA0 get, 0xA1 get-next, 0xA3 set) on an open printer channel; for
// get-next the OID becomes the returned name.
int snmp_pdu_request(PeripheralIO* port, int handle, int pdu_type, SnmpOid* oid, SnmpValue* value);
// The bare request PDU into out (room for 2048 bytes); its length, 0 when the OID cannot be
// written. The value is written for a set only (NULL otherwise); with `integer4` an INTEGER
// value takes all four content bytes.
size_t snmp_pdu_build(uint8_t* out, int pdu_type, uint8_t id, const SnmpOid* oid,
                      const SnmpValue* value, bool integer4 = false);
// A reply PDU (0xA2) to request id: an SNMP error status (0 with the value, and for get-next
// the returned name), or SNMP_PDU_OLDER when it answers an earlier request. Bounded by total.
constexpr int SNMP_PDU_OLDER = -1;
int snmp_pdu_reply(const uint8_t* buf, size_t total, uint8_t id, int pdu_type, SnmpOid* oid,
                   SnmpValue* value);
// The lock that lets one forwarded request at a time onto the IEEE 1284.4 MIB channels.
TaskLock* port_mib_lock();

// ---- The port daemon
// ------------------------------------------------------------------------------

// Job handles -1, the SNMP port-configuration value, task "portd".
void portd_start();
void portd(intptr_t arg1, intptr_t arg2); // task body of "portd"
int portd_task_id();

constexpr int PORTD_PASS_TICKS = 200;

// ---- Claim provider and feature registry lookups ------------------------------------------------

// The claim providers and the features, in the order added.
Registry<PortClaimProvider>& port_claim_providers();
Registry<PortFeature>& port_features();

// The first claim provider, in the order added, whose slot is set; null when none has it.
template <typename Slot> const PortClaimProvider* port_claim_with(Slot PortClaimProvider::*slot) {
    return port_claim_providers().first_with(slot);
}
// Open mode of a port as its claim says (0 without a claim provider).
uint32_t port_claim_mode(int i);

// The first feature, in the order added, whose slot is set; null when none has it.
template <typename Slot> const PortFeature* port_feature_with(Slot PortFeature::*slot) {
    return port_features().first_with(slot);
}
