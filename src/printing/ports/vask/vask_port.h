// The VASK card port: the printer's IEEE 1284.4 channels are device files of the card's
// kernel driver; the port maps the port operations onto them and presents itself as a ZELO
// port with channels (print queue, SNMP for the printer's subtrees, the web channel).
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/socket.h"
#include "printing/ports/ports_internal.h"

// Channel numbers of open.
enum VaskChannelCode : int {
    VASK_CH_PRINT_DEFAULT = 0,
    VASK_CH_SNMP_H2P = 0x81,
    VASK_CH_PRINT = 0x82,
    VASK_CH_HTTP = 0x89,
    VASK_CH_SNMP_P2H = 0x8A,
    VASK_CH_TRAP_P2H = 0x8B,
    VASK_CH_STREAM = 0x8C,
};

constexpr int VASK_QUEUE_SLOTS = 9; // holds at most 8
constexpr int VASK_QUEUE_MAX = 8;
constexpr int VASK_STREAMS = 8;
// Bytes read from a channel at a time and kept until the caller has taken them.
constexpr size_t VASK_RX_SIZE = 4096;
// The longest device-ID text kept.
constexpr size_t VASK_ID_MAX = 511;

// One channel: its device file wrapped in a Socket, and what was read and not yet taken.
struct VaskChannel {
    Socket sock;
    uint8_t* rx = nullptr;
    uint16_t rx_pos = 0;
    uint16_t rx_len = 0;
};

enum VaskChannelSlot : int {
    VASK_SLOT_CONTROL,
    VASK_SLOT_PRINT,
    VASK_SLOT_HTTP,
    VASK_SLOT_SNMP_H2P,
    VASK_SLOT_SNMP_P2H,
    VASK_SLOT_TRAP_P2H,
    VASK_SLOT_STREAM0,
    VASK_SLOTS = VASK_SLOT_STREAM0 + VASK_STREAMS,
};

struct VaskPort : PeripheralIO {
    Buffer queue[VASK_QUEUE_SLOTS] = {};
    int32_t q_wpos = 0;
    int32_t q_rpos = 0;
    int32_t q_count = 0;
    VaskChannel channels[VASK_SLOTS];
    TaskLock snmp_lock;       // one request at a time on the SNMP channel
    Ticks status_read_at = 0; // when the printer's status was last asked for
    Ticks id_read_at = 0;     // when its device ID was last asked for
    uint8_t status_known = 0; // the last status request was answered
};

// ---- Channels (vask_channels.cpp) ----------------------------------------------------------

// Opens a channel's file and probes it; its descriptor, or -1.
int vask_channel_open(VaskPort* v, int slot, const char* path, int flags);
void vask_channel_close(VaskPort* v, int slot);
bool vask_channel_is_open(const VaskPort* v, int slot);
// The slot of an open channel whose descriptor is the handle, -1 when none.
int vask_slot_of(const VaskPort* v, int handle);
// Reads what the channel has (bytes already read first); 0 when nothing came within the
// time-out, -1 when the channel failed or ended.
int vask_channel_read(VaskPort* v, int slot, void* buf, size_t n, Ticks timeout);
// Writes all bytes, waiting at most `timeout` ticks for room (0: a default limit); false
// when the channel failed or stayed full.
bool vask_channel_write(VaskPort* v, int slot, const void* data, size_t n, Ticks timeout);

// ---- Printer data (vask_status.cpp) -----------------------------------------------------------

// The object identifier of the printer's device ID (1.3.6.1.4.1.47209.3.2.1.1).
SnmpOid vask_device_id_oid();
// The object identifier of the printer's detected error state (hrPrinterDetectedErrorState.1).
SnmpOid vask_error_state_oid();
// Takes a device-ID answer: an OCTET STRING of at most VASK_ID_MAX bytes (longer ones are
// cut) becomes the raw device ID and is parsed. False for any other value.
bool vask_take_device_id(PeripheralIO* p, const SnmpValue& value);
// The port's status word for a detected-error-state answer (RFC 2790 bit string); a value that
// is no OCTET STRING gives VASK_STATUS_UNREADABLE.
int32_t vask_status_of(const SnmpValue& value);
// Status word of a printer whose status cannot be read: an error, never "ready".
constexpr int32_t VASK_STATUS_UNREADABLE = 0x8000;

// Asks the printer for its device ID / status through the SNMP channel (in a task).
bool vask_read_device_id(VaskPort* v);
void vask_read_status(VaskPort* v);

// ---- The port ----------------------------------------------------------------------------------

// Port letter 'R': creates the one VASK port object (device number 0).
PeripheralIO* vask_port_new(int device_number, int port_index);
// Registers the driver of port letter 'R'.
void vask_install();
