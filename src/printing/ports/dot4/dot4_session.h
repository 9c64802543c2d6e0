// The IEEE 1284.4 session: a port object layered on a physical port that multiplexes logical
// channels over the printer link (print, management, scan, web, traps, echo). The transport
// (packet pool, transactions, credit, the receive dispatcher) and the session operations.
#pragma once
#include <cstdint>

#include "codecs/dot4/dot4_packet.h"
#include "printing/ports/ports_internal.h"

constexpr int DOT4_CHANNELS = 8;
constexpr int DOT4_RX_BUFFERS = 4;
constexpr int DOT4_QUEUE_SLOTS = 5; // holds at most 4
constexpr int DOT4_QUEUE_MAX = 4;
constexpr int32_t DOT4_IDLE = 255;
constexpr int32_t DOT4_WAIT_CREDIT = 33;
constexpr int32_t DOT4_OPENING = 34;
constexpr int32_t DOT4_DEFAULT_PAYLOAD = 1500;
constexpr int32_t DOT4_TXN_TICKS = 1000;
constexpr int DOT4_TXN_PAYLOAD_MAX = 64;
// A channel's end is the cancel bit: it also ends its owner's task_receive and lock waits, and
// a job's cancel ends the channel waits of its task.
constexpr uint32_t DOT4_EV_GONE = EV_JOB_CANCEL;
// A channel's data is the port-data bit: a job's Stream waits for it on its port.
constexpr uint32_t DOT4_EV_DATA = EV_PORT_DATA;
constexpr uint32_t DOT4_MSG_REPLY = 3;
constexpr uint32_t DOT4_MSG_OPENED = 4;

// Channel codes of open.
enum Dot4ChannelCode : int {
    DOT4_CODE_MANAGEMENT = 129,
    DOT4_CODE_PRINT = 130,
    DOT4_CODE_ECHO = 131,
    DOT4_CODE_SCAN = 132,
    DOT4_CODE_EPSON_CTRL = 135,
    DOT4_CODE_SOCKET_112 = 136,
    DOT4_CODE_WEB = 137,
    DOT4_CODE_SNMP_P2H = 138,
    DOT4_CODE_TRAP = 139,
};

// ---- Packet pool: 32 records of a header and up to 48 payload bytes -----------------------
constexpr int DOT4_POOL_RECORDS = 32;
constexpr int DOT4_RECORD_PAYLOAD = 48;
constexpr int DOT4_RECORD_SIZE = int(DOT4_HEADER_SIZE) + DOT4_RECORD_PAYLOAD;

struct Dot4Record {
    uint8_t bytes[DOT4_RECORD_SIZE];
    int32_t length; // bytes used
    uint8_t pooled; // the pool's mark: the record is handed out
};
// A record from the pool, or null when the pool is empty.
Dot4Record* dot4_packet_take();
void dot4_packet_put(Dot4Record* record);
int dot4_record_index(const Dot4Record* record);
Dot4Record* dot4_record_at(int index);
// The record as a Buffer (flag BUF_REQPOOL) whose release puts the record back.
Buffer dot4_record_buffer(Dot4Record* record);

// ---- Channel and session records ------------------------------------------------------------

struct Dot4Channel {
    uint8_t in_use = 0;
    int32_t primary = 0;
    int32_t secondary = 0;
    int32_t credit = 0;
    int32_t owed = 0;
    int32_t owner = -1;
    int32_t state = DOT4_IDLE;
    int32_t h2p = DOT4_DEFAULT_PAYLOAD;
    int32_t p2h = DOT4_DEFAULT_PAYLOAD;
    uint8_t credit_owed = 0;
    uint8_t exhausted = 0;
    uint8_t closed = 0;
    uint8_t close_pending = 0;
    Buffer free_bufs[DOT4_RX_BUFFERS] = {};
    int32_t free_count = 0;
    int32_t buffers = 0; // receive buffers the channel owns (free or queued)
    Buffer queue[DOT4_QUEUE_SLOTS] = {};
    int32_t q_rpos = 0;
    int32_t q_count = 0;
    int32_t reply = -1;  // pool index of the reply handed to the waiting task
    int32_t waiter = -1; // task waiting for a transaction reply on this channel
    int32_t code = 0;    // the open code the channel was made for
};

struct Dot4Session;

// The transaction operations (after the PeripheralIO slots); the "D4" table replaces three.
struct Dot4Ops {
    int (*init)(Dot4Session* s);
    int (*exit)(Dot4Session* s);
    int (*open_channel)(Dot4Session* s, Dot4Channel* c);
    int (*close_channel)(Dot4Session* s, Dot4Channel* c);
    int (*credit_request)(Dot4Session* s, Dot4Channel* c, int credits);
    bool (*get_service_name)(Dot4Session* s, int socket, char* name, size_t size, bool* timed_out);
    int (*get_socket_id)(Dot4Session* s, const char* name);
    int (*credit)(Dot4Session* s, Dot4Channel* c, int credits);
    Dot4Channel* (*find_channel)(Dot4Session* s, const Dot4Header& h, const uint8_t* payload,
                                 size_t n);
    int (*error_code)(const uint8_t* payload, size_t n);
    void (*reply_credit)(Dot4Session* s, const Dot4Channel* c, int result);
    void (*reply_credit_request)(Dot4Session* s, const Dot4Channel* c, int granted);
    void (*send_error)(Dot4Session* s, int code);
    void (*send_credit)(Dot4Session* s, const Dot4Channel* c, int credits);
    void (*reply_init)(Dot4Session* s, int revision);
    void (*reply_exit)(Dot4Session* s);
    void (*reply_open)(Dot4Session* s, const Dot4Channel* c, int result);
    void (*reply_close)(Dot4Session* s, int primary, int secondary, int result);
};

enum Dot4Variant : int { DOT4_PLAIN = 1, DOT4_D4 = 2, DOT4_ZELO = 5 };

struct Dot4Session : PeripheralIO {
    const Dot4Ops* dot4 = nullptr;
    int32_t variant = DOT4_PLAIN;
    PeripheralIO* physical = nullptr;
    int handle = -1; // of the physical port, read and write
    Dot4Channel channels[DOT4_CHANNELS];
    TaskLock txn_lock;
    int32_t error = 0;
    int32_t txn_timeout = DOT4_TXN_TICKS;
    Dot4Channel* txn = nullptr;
    Dot4Channel* print = nullptr;
    Dot4Channel* management = nullptr;
    Dot4Channel* web = nullptr;
    uint8_t header[DOT4_HEADER_SIZE] = {};
    uint8_t header_pending = 0;
    uint8_t writing = 0;
    Ticks write_timeout = 0;
    uint8_t credit_pending = 0;
    Ticks credit_since = 0;
    int32_t print_socket = 0, management_socket = 0, snmp_p2h_socket = 0, trap_socket = 0;
    int32_t echo_socket = 0, scan_socket = 0, web_socket = 0, epson_ctrl_socket = 0;
    int32_t ecp_channel = 0x4D, ecp_reset_channel = 0x4E;
    uint8_t printer_mib = 0;
    uint16_t alert_bits = 0; // the status bits the last walk of the alert table reported
    uint8_t detached = 0;    // torn down by the port daemon: freed once no task is inside
    int32_t inside = 0;      // tasks inside an operation that may wait
};

// Counts a task inside an operation that may wait: a torn-down session is freed only when
// no task is inside it.
struct Dot4Inside {
    explicit Dot4Inside(Dot4Session* s) : s_(s) { s_->inside += 1; }
    ~Dot4Inside() { s_->inside -= 1; }
    Dot4Inside(const Dot4Inside&) = delete;
    Dot4Inside& operator=(const Dot4Inside&) = delete;
    Dot4Session* s_;
};

// ---- Transport (transactions, receive dispatcher, channel data) -------------------------------

extern const Dot4Ops g_dot4_plain_ops;
extern const Dot4Ops g_dot4_d4_ops;

Dot4Channel* dot4_channel_alloc(Dot4Session* s);
void dot4_channel_free(Dot4Session* s, Dot4Channel* c);
int dot4_channel_handle(const Dot4Session* s, const Dot4Channel* c);
Dot4Channel* dot4_channel_of(Dot4Session* s, int handle);
// Gives the channel `count` receive buffers of its printer-to-host payload size.
void dot4_channel_buffers(Dot4Channel* c, int count);
// Writes a pool record on the physical handle; a record the port refuses goes back.
bool dot4_send_record(Dot4Session* s, Dot4Record* record);
// Tells every task that owns or waits on a channel that the session has gone.
void dot4_wake_owners(Dot4Session* s);
// The link under the session is gone: not connected, and every owner is told.
void dot4_link_lost(Dot4Session* s);

void dot4_process(PeripheralIO* p); // the receive dispatcher (service)
int dot4_wait_credit(Dot4Session* s, Dot4Channel* c);
int dot4_write(PeripheralIO* p, int handle, Buffer* record, Ticks timeout);
int dot4_read(PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout);
// The result of an OpenChannel request from the printer (the channel found by its primary
// socket, or null).
int dot4_accept_channel(Dot4Session* s, Dot4Channel* c, const uint8_t* payload, size_t n,
                        Dot4Channel** accepted);

// ---- Printer status from the alert table ----------------------------------------------------

struct Dot4Alert {
    int32_t group = 0;
    int32_t code = 0;
};
// The status word after a walk that found these alerts: the bits the last walk reported
// (*reported) come off, the alerts' bits go on, low toner and low paper give way to empty;
// *reported becomes this walk's bits.
int32_t dot4_alert_word(int32_t word, const Dot4Alert* alerts, int count, uint16_t* reported);
// Walks the printer's alert table (group and code columns side by side) while both answer
// within their columns; the number of alerts read, at most max.
int dot4_alert_walk(Dot4Session* s, Dot4Alert* alerts, int max);
// Refreshes the session's status word and status detail from the printer's alert table.
void dot4_status_query(Dot4Session* s);

// ---- Session -------------------------------------------------------------------------------

// Layer variant for a connected physical port: 1 plain, 2 "D4", 3/4 none, 5 ZELO.
int dot4_detect(PeripheralIO* p);
// A new session of that variant (not yet connected); null for other variants.
PeripheralIO* dot4_session_new(int variant, PeripheralIO* physical);
// Frees sessions torn down earlier whose channels are no longer owned.
void dot4_sweep();
// Task "dot4echo" (argument: the session): echoes the printer's echo channel.
void dot4_echo_task(intptr_t arg1, intptr_t arg2);
// Registers the IEEE 1284.4 feature with the ports (detection and session objects).
void dot4_install();
