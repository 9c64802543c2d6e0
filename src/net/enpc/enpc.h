// The ENPC responder: task "Enpc" answers the Epson configuration tool on UDP port 3289 with
// the device's identity, its network settings and its printer's data, and takes new IP
// settings and a new device password (every set needs the device password when one is set).
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

#include "kernel/kernel.h"
#include "kernel/registry.h"

constexpr uint16_t ENPC_PORT = 3289;
constexpr int ENPC_STACK = 4096;
constexpr size_t ENPC_HEADER = 14;
constexpr size_t ENPC_ANSWER_MAX = 0x13D; // device and network answers
constexpr size_t ENPC_PRINTER_MAX = 512;  // printer answers
constexpr size_t ENPC_STATUS_MAX = 509;   // an Epson status read for a printer answer
constexpr size_t ENPC_PASSWORD_MAX = 64;  // a given password is read up to this length
constexpr size_t ENPC_REQUEST_MAX = ENPC_HEADER + ENPC_PRINTER_MAX;
constexpr size_t ENPC_REPLY_MAX = ENPC_HEADER + ENPC_PRINTER_MAX;
constexpr uint16_t ENPC_WINDOW_MAX = 64; // unlock window: at most 64 x 100 ticks

// Tag words by which enpc_input finds task "Enpc".
constexpr uint32_t ENPC_TASK_TYPE = 0x800000;
constexpr uint16_t ENPC_TASK_TAG = 0x6000;

enum EnpcType : uint8_t { ENPC_DEVICE = 0, ENPC_NETWORK = 1, ENPC_PRINTER = 2 };

enum EnpcResult : uint16_t {
    ENPC_DONE = 0x0000,
    ENPC_UNKNOWN = 0xFFFF,
    ENPC_REFUSED = 0x2000,
    ENPC_WRONG_PASSWORD = 0x1000,
    ENPC_DEVICE_INFO = 0xE000,
    ENPC_NO_PRINTER_DATA = 0x00F0,
};

// A well-formed request: the data are the `length` bytes behind the 14-byte header.
struct EnpcRequest {
    uint8_t header[5];
    char command; // 'q', 's', 'i' or '*' (upper case taken as lower case)
    uint8_t type; // EnpcType
    uint16_t code;
    uint16_t length;
    const uint8_t* data;
};

// Reads a request; false (no reply) for anything but a complete request whose data length
// matches what arrived, with a known command letter and request type.
bool enpc_read_request(const uint8_t* bytes, size_t size, EnpcRequest* request);

// Compares a given password with the device's by length and bytes in a time that depends only
// on the given length (never ends at the first differing byte).
bool enpc_password_equal(const char* device, const uint8_t* given, size_t given_length);

// What the answers tell about the device.
struct EnpcDevice {
    uint8_t mac[6];
    uint8_t hw_major, hw_minor;
    uint8_t sw_major, sw_minor;
    bool dhcp, bootp;
    uint8_t ip[4], mask[4], gate[4];
    int port;                        // the printer port with an EPSON device ID (-1: none)
    const char* model;               // its model ("" when unknown)
    const char* device_id;           // its raw device ID ("" when none)
    int card_mode;                   // Epson card mode (0 when the port has none)
    const uint8_t* status = nullptr; // the printer's Epson status when a request asks for it
    int status_length = -1;          // its length; -1: it could not be read
};

// Who may set: the device password and whether an unlock window is open.
struct EnpcAccess {
    const char* password; // "" or null: none set
    bool window_open;
};

enum EnpcPasswordOp : uint8_t {
    ENPC_PW_NONE,
    ENPC_PW_OPEN_WINDOW,
    ENPC_PW_CLOSE_WINDOW,
    ENPC_PW_STORE, // store the given password (when short enough), then restart
    ENPC_PW_RESTART,
    ENPC_PW_FACTORY,
};

// What an answered request asks the device to do (after the reply is sent).
struct EnpcAction {
    bool set_ip = false; // take the switches below
    bool bootp = false;  // the new ip_bootp and ip_dhcp
    bool dhcp = false;
    bool addresses = false; // take address, netmask and gateway too
    uint8_t ip[4]{}, mask[4]{}, gate[4]{};
    EnpcPasswordOp password_op = ENPC_PW_NONE;
    uint16_t window_units = 0; // open the unlock window for this many x 100 ticks
    char password[ENPC_PASSWORD_MAX + 1]{};
    bool store_password = false; // the given password is short enough to be stored
    bool wrong_password = false; // refused for a wrong password: a failed log-in
};

// Writes the reply to a request (header and answer) into `out`; its length, or 0 when
// `capacity` is short. The set requests' effects are handed back in `action`.
size_t enpc_answer(const EnpcRequest& request, const EnpcDevice& device, const EnpcAccess& access,
                   uint8_t* out, size_t capacity, EnpcAction* action);

// Whether an IPv4 source (network order) lies in the device's subnet.
bool enpc_same_subnet(const uint8_t source[4], const uint8_t ip[4], const uint8_t mask[4]);

// What the responder takes from the printing side: the app adds the entry. The first entry
// that has a slot answers; with none no port has an EPSON device ID and no request is answered.
struct EnpcPrinterSource : Node {
    int (*epson_port)() = nullptr;                // the port with an EPSON device ID, or -1
    const char* (*device_id)(int port) = nullptr; // its raw device ID
    const char* (*model)(int port) = nullptr;
    int (*card_mode)(int port) = nullptr; // none: no Epson card (mode 0)
    // The port's Epson status (control code 5) into out; its length, or -1 (none: no status).
    int (*epson_status)(int port, uint8_t* out, size_t size) = nullptr;
};
Registry<EnpcPrinterSource>& enpc_printer_sources();
// Whether a request carries a password to compare: a password request that sets (a wrong one
// is a failed log-in).
bool enpc_carries_password(const EnpcRequest& request);
// Whether a printer-data request asks for the printer's Epson status (data 1, 0, 0).
bool enpc_wants_status(const EnpcRequest& request);
// Whether the Epson status queries answer from the kept status while one is kept, without
// asking the printer (`enpcCache`).
bool enpc_cache_first();

// Hands one received request and its sender to task "Enpc"; 0 when posted, 1 when there is
// no such task, its queue is full or the request is too long.
int enpc_input(const uint8_t* data, size_t length, const sockaddr* peer, socklen_t peer_length);

// Body of task "Enpc", the datagram service on ENPC_PORT.
void enpc_task(intptr_t socket, intptr_t);
// Registers the datagram service on ENPC_PORT (its task starts with the services).
void enpc_start();
