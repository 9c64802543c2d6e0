// The Epson Type-B card port: the print server built into an Epson printer talks to it through
// the card's kernel driver: a command device and an operator-command device for a byte
// protocol, a data device for print data, and, on printers that speak IEEE 1284.4, the kernel's
// control, mib, trap and print channels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "printing/ports/ports_internal.h"
#include "runtime/events.h"
#include "kernel/registry.h"

struct Socket;

// ---- Devices and card requests ----------------------------------------------------------------

constexpr const char* TYPEB_MNCMD = "/dev/epsb/mncmd";
constexpr const char* TYPEB_OPCMD = "/dev/epsb/opcmd";
constexpr const char* TYPEB_DATA = "/dev/epsb/data";
constexpr const char* TYPEB_D4_CONTROL = "/dev/dot4/epsb/control";
constexpr const char* TYPEB_D4_MIB = "/dev/dot4/epsb/mib";
constexpr const char* TYPEB_D4_TRAP = "/dev/dot4/epsb/trap";
constexpr const char* TYPEB_D4_PRINT = "/dev/dot4/epsb/print";

// The card's ioctls: each passes a pointer to one byte (_IOWR('E', n, int)).
constexpr unsigned long TYPEB_SET_CONTROL = 0xC0044509;
constexpr unsigned long TYPEB_GET_CONTROL = 0xC004450A;
constexpr unsigned long TYPEB_STEP = 0xC004450B;
constexpr unsigned long TYPEB_GET_STATE = 0xC004450C;
constexpr unsigned long TYPEB_STOP_1 = 0xC004450D;
constexpr unsigned long TYPEB_RESET = 0xC004450E;
constexpr unsigned long TYPEB_STOP_3 = 0xC004450F;
constexpr unsigned long TYPEB_SLOW = 0xC0044510;
constexpr unsigned long TYPEB_PRINT_SYNC = 0xC0044401; // on the IEEE 1284.4 print channel
constexpr uint8_t TYPEB_CARD_ENABLED = 0x80;           // bit of the control byte

// ---- Operator-command answers -------------------------------------------------------------

constexpr size_t TYPEB_ANSWER_MAX = 512;
constexpr uint8_t TYPEB_DONE = 0x20;   // ' '
constexpr uint8_t TYPEB_DONE_2 = 0x40; // '@'
constexpr uint8_t TYPEB_BUSY = 0x60;   // '`'

enum TypeBAnswerState : int {
    ANSWER_WAIT_FIRST = 1,
    ANSWER_LENGTH_LOW = 2,
    ANSWER_LENGTH_HIGH = 3,
    ANSWER_DATA = 4,
    ANSWER_STATUS = 5,
    ANSWER_COMPLETE = 6,
};

// One answer on the operator-command device, fed as its bytes arrive. Data beyond what the
// buffer holds is read and dropped, and the answer is then marked `overflow`.
struct TypeBAnswer {
    int state = ANSWER_WAIT_FIRST;
    uint8_t status = 0;
    uint32_t length = 0; // announced
    uint32_t have = 0;   // data bytes read so far
    bool overflow = false;
    uint8_t data[TYPEB_ANSWER_MAX] = {};
};
void typeb_answer_reset(TypeBAnswer* answer);
// Takes bytes into the answer up to its end; the number taken (the rest belongs to the next).
size_t typeb_answer_feed(TypeBAnswer* answer, const uint8_t* bytes, size_t n);
// Data bytes of a complete answer the caller may use: the whole data of a done answer; 0 for a
// busy, status-only or overflowed one.
size_t typeb_answer_usable(const TypeBAnswer* answer);

// ---- Printer requests on the command device
// ------------------------------------------------------

// The identification record the card sends for request 2: 0x82, the length (63, low byte
// first), the text and status 0x22.
extern const char TYPEB_IDENT_TEXT[];
constexpr size_t TYPEB_IDENT_LENGTH = 63;

constexpr size_t TYPEB_FRAME_DATA_MAX = 64;
struct TypeBFrame {
    uint8_t data[TYPEB_FRAME_DATA_MAX] = {};
    uint16_t length = 0;
};
// The request frame: 0x95, the length (low byte first), the data, 0x35. Bytes written.
size_t typeb_frame_bytes(const TypeBFrame* frame, uint8_t* out, size_t capacity);

enum TypeBRequestEffect : int {
    REQ_EFFECT_NONE = 0,
    REQ_EFFECT_ANSWER_READY = 3, // request 0x14: the printer has its answer (request state 3)
    REQ_EFFECT_FRAME_TAKEN = 2,  // request 0x15: the printer took the frame (request state 2)
};
// The card's answer to one request byte of the printer; bytes written into out (capacity at
// least 4 + TYPEB_FRAME_DATA_MAX + 2), and what the request means for a waiting requester.
size_t typeb_request_answer(uint8_t request, const TypeBFrame* frame, uint8_t* out, size_t capacity,
                            int* effect);

// ---- Status text and card information ---------------------------------------------------------

// The hex number after "KEY:" (e.g. "ST:") of a status text, -1 when the key is missing.
int typeb_status_number(const char* text, const char* key);
// The two values after "WR:" ("a,b"); false when missing.
bool typeb_status_wr(const char* text, int* first, int* second);
// Printer status word from a status text: 0x80 when not ready, 0x1 jam, 0x8 cover open, 0x2
// paper empty, 0x400 paper low.
int32_t typeb_status_word_text(const char* text);
// Printer status word from the first byte of hrPrinterDetectedErrorState.
int32_t typeb_status_word_mib(uint8_t first);
// Name of the printer state after "ST:"; "unknown" without one.
const char* typeb_state_name(const char* text);
// ST, ER and the two WR values in one word (missing: 255), low byte first.
uint32_t typeb_status_quad(const char* text);
// Item n of the "IG:" list: its bytes as a number ("%02X%02X..." read as hex), -1 when none.
long typeb_paper_item(const char* text, int n, int byte_index);
// Name of a paper-source code; null for codes above 14.
const char* typeb_paper_source_name(int code);
// Whether the card information names IEEE 1284.4: "D4" followed by "," or its end.
bool typeb_info_has_d4(const char* info);
// The text between "PRG(" and ")" of the card information into out; its length, -1 when none.
int typeb_info_program(const char* info, char* out, size_t size);

// ---- SNMP trap of the printer ------------------------------------------------------------------

struct TypeBTrapBinding {
    SnmpOid oid;
    SnmpValue value;
};
struct TypeBTrap {
    uint32_t generic = 0;
    uint32_t specific = 0;
    int bindings = 0;
};
// Decodes an SNMPv1 trap message; calls `each` for every binding (in order, index from 0).
// False when the message is malformed anywhere (bindings before the fault were seen).
bool typeb_trap_decode(const uint8_t* bytes, size_t n, TypeBTrap* trap,
                       void (*each)(const TypeBTrap*, int, const TypeBTrapBinding*, void*),
                       void* data);

// What a trap binding asks of the device (the table of panel requests).
enum TypeBPanelAction : int {
    PANEL_NONE = 0,
    PANEL_STATUS_PAGE = 1,
    PANEL_ADDRESS = 2,
    PANEL_ADDRESS_MODE = 3,
    PANEL_MASK = 4,
    PANEL_GATEWAY = 5,
    PANEL_PRINT_GRANT = 6,
};
int typeb_panel_action(const TypeBTrap* trap, int index, const TypeBTrapBinding* binding);

// A panel request for the layers above (argument of g_typeb_panel_request): a new address, mask
// or gateway (IpAddress bytes that differ from the device's), the address mode (value 1 fixed,
// 2 DHCP/BOOTP/ZeroConf) or the status page. Listeners run in a task and may not keep the
// pointer.
struct TypeBPanelRequest {
    int action = PANEL_NONE;
    uint8_t address[4] = {};
    int32_t value = 0;
};
extern EventList g_typeb_panel_request;

// The device's IPv4 settings, which the card tells the printer and compares the panel's with.
struct TypeBNetwork {
    uint8_t address[4] = {}, mask[4] = {}, gateway[4] = {};
    bool automatic = false; // DHCP, BOOTP or ZeroConf may set the address
};
// Where the card reads them: the network tier's settings, whose entry the app adds. That one
// entry answers (a second is refused); with none they read as 0.0.0.0 and a fixed address.
struct TypeBNetworkSource : Node {
    TypeBNetwork (*settings)() = nullptr;
};
Registry<TypeBNetworkSource>& typeb_network_sources();

// ---- The port object ------------------------------------------------------------------------

constexpr int TYPEB_QUEUE_SLOTS = 9; // holds at most 8 records
constexpr int TYPEB_QUEUE_MAX = 8;
constexpr size_t TYPEB_INFO_SIZE = 128;
constexpr size_t TYPEB_STATUS_SIZE = 512;

enum TypeBCardMode : int {
    CARD_NOT_STARTED = 0,
    CARD_STATUS_ONLY = 1,
    CARD_BYTES = 2,
    CARD_DOT4 = 3,
};
// CHANNEL_FAILED: the print channel of the current open could not be opened (until its close).
enum TypeBChannelState : int {
    CHANNEL_CLOSED = 1,
    CHANNEL_OPENING = 2,
    CHANNEL_OPEN = 3,
    CHANNEL_FAILED = 4,
};

struct TypeBPort : PeripheralIO {
    int card_mode = CARD_NOT_STARTED;
    bool started = false; // task "epson_init" was started (once per run)
    int channel_state = CHANNEL_CLOSED;
    bool data_taken = false; // the data device is held from open to close
    Buffer queue[TYPEB_QUEUE_SLOTS] = {};
    int32_t q_wpos = 0;
    int32_t q_rpos = 0;
    int32_t q_count = 0;
    char info[TYPEB_INFO_SIZE] = {};
    char status_text[TYPEB_STATUS_SIZE] = {};
    Ticks status_time = 0;
    int32_t status_word_cache = PORT_STATUS_NO_SELECT;
    bool status_known = false;
    // Descriptors: data (or print channel), control, mib, trap, command, operator command.
    int fd_data = -1, fd_control = -1, fd_mib = -1, fd_trap = -1, fd_cmd = -1, fd_op = -1;
    Socket* sock_data = nullptr;
    Socket* sock_control = nullptr;
    Socket* sock_mib = nullptr;
    Socket* sock_trap = nullptr;
    Socket* sock_cmd = nullptr;
    Socket* sock_op = nullptr;
    // Command exchange.
    TypeBAnswer answer;
    int answer_owner = -1;
    // Request frame.
    TypeBFrame frame;
    int request_state = 0; // 1 pending, 2 taken by the printer, 3 its answer ready
    int request_owner = -1;
    // mib and trap channels.
    int mib_owner = -1;
    bool mib_ready = false;
    int trap_task = -1;
    bool trap_ready = false;
    int print_task = -1;
    bool grant = false;
    bool refreshing = false;
    int status_task = -1;
};

extern const PortOps g_typeb_port_ops;

// Constructs the port on zeroed storage (port_alloc).
void typeb_port_create(TypeBPort* port, int device_number, int port_index);
PeripheralIO* typeb_port_new(int device_number, int port_index);
// Registers the driver for the port letter 'B'.
void typeb_port_install();
// The card's mode on that port (0 when the port is no Type-B card).
int typeb_card_mode(int port);

// ---- Internals shared by the port's units -----------------------------------------------------

// Task bodies ("epson_init", "epson_trap", "epson_open_print", "epson_status").
void typeb_init_task(intptr_t port, intptr_t);
void typeb_trap_task(intptr_t port, intptr_t);
void typeb_open_print_task(intptr_t port, intptr_t);
void typeb_status_task(intptr_t port, intptr_t);
// Card shutdown (disconnect of a connected card).
void typeb_card_shutdown(TypeBPort* port);
// One command on the operator-command device: the answer's data into out (at most cap), its
// status byte into *status; the data length, or -1.
int typeb_command(TypeBPort* port, uint8_t command, uint8_t* out, size_t cap, uint8_t* status);
// One request frame exchange with 3 bytes of data; the answer's length, or -1.
int typeb_request(TypeBPort* port, const uint8_t data[3], uint8_t* out, size_t cap);
// One bare SNMP request on the mib channel; an SNMP error status (5 when the channel fails).
int typeb_mib_request(TypeBPort* port, int pdu_type, SnmpOid* oid, SnmpValue* value);
// Identification by SNMP on the mib channel, and the card's name and settings to the printer.
void typeb_identify_dot4(TypeBPort* port);
// Refreshes the status text and the status word (in a task).
void typeb_status_refresh(TypeBPort* port);
// Socket callbacks.
void typeb_cmd_callback(int fd, int readable, void* data);
void typeb_op_callback(int fd, int readable, void* data);
void typeb_data_callback(int fd, int readable, void* data);
void typeb_control_callback(int fd, int readable, void* data);
void typeb_mib_callback(int fd, int readable, void* data);
void typeb_trap_callback(int fd, int readable, void* data);
// Adds a device to the dispatcher (read set when asked); leaves it and closes it.
void typeb_attach(TypeBPort* port, Socket** sock, int fd, void (*callback)(int, int, void*),
                  bool read);
void typeb_detach(Socket** sock, int* fd);
// A byte ioctl on the command device; its result.
int typeb_card_ioctl(TypeBPort* port, unsigned long request, uint8_t* byte);
// An OID from its dotted text (tests, tables); false when it does not parse.
bool typeb_oid(const char* dotted, SnmpOid* oid);
