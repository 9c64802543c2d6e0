// DHCP and BOOTP client: the reply checks and option parser, the messages and frames it sends,
// the state machine (discover, request, renew, rebind, NAK, lease loss) and task "bootp".
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "runtime/events.h"

constexpr size_t BOOTP_MESSAGE_SIZE = 548; // fixed part, cookie and 308 option bytes
constexpr size_t BOOTP_FIXED_SIZE = 236;   // up to the end of the file field
constexpr size_t BOOTP_COOKIE_OFFSET = 236;
constexpr size_t BOOTP_OPTIONS_OFFSET = 240;
constexpr size_t DHCP_FRAME_SIZE = 576; // IPv4 + UDP + message
constexpr uint16_t DHCP_SERVER_PORT = 67;
constexpr uint16_t DHCP_CLIENT_PORT = 68;
constexpr uint32_t DHCP_LEASE_CAP = 0x2000000; // seconds
constexpr uint32_t DHCP_TIMER_CAP = 0x1000000; // seconds, T1 and T2
constexpr int32_t DHCP_REPLY_WAIT = 500;       // ticks
constexpr int32_t DHCP_DECLINE_WAIT = 1000;    // ticks before the next DISCOVER after a DECLINE
constexpr size_t DHCP_HOST_NAME_MAX = 63;

enum DhcpMessageType : int {
    DHCP_NONE = 0, // a BOOTP reply
    DHCPDISCOVER = 1,
    DHCPOFFER = 2,
    DHCPREQUEST = 3,
    DHCPDECLINE = 4,
    DHCPACK = 5,
    DHCPNAK = 6,
};

enum DhcpState : int32_t {
    DHCP_INIT_REBOOT = 0,
    DHCP_REBOOTING = 1,
    DHCP_DISCOVER = 2,
    DHCP_SELECTING = 3,
    DHCP_REQUESTING = 4,
    DHCP_BOUND = 5,
    DHCP_RENEWING = 6,
    DHCP_REBINDING = 7,
    DHCP_STOPPED = 8, // ends the DHCP round of the task
};

// ---- Replies --------------------------------------------------------------------------
// What one reply carries. Addresses in network order, 0 = absent.
struct DhcpReply {
    uint8_t op = 0;
    uint32_t xid = 0; // as on the wire (network order)
    uint8_t chaddr[6] = {};
    bool has_cookie = false;
    uint32_t yiaddr = 0, siaddr = 0, giaddr = 0;
    int message_type = DHCP_NONE;
    uint32_t netmask = 0, router = 0, server_id = 0;
    uint32_t dns[2] = {};
    bool has_time_offset = false;
    int32_t time_offset = 0;                     // seconds
    char host_name[DHCP_HOST_NAME_MAX + 1] = {}; // cut to 63 characters
    char domain[256] = {};
    uint32_t ntp_server = 0, smtp_server = 0;
    bool has_lease = false, has_t1 = false, has_t2 = false;
    uint32_t lease = 0, t1 = 0, t2 = 0; // raw option values
};

// Parses a BOOTP/DHCP message (the UDP payload). false when it is shorter than the fixed part
// or an option runs past the end of the data; the reply is then not used at all.
bool dhcp_reply_parse(const uint8_t* message, size_t length, DhcpReply* out);
// Finds the UDP payload of an IPv4 frame read from the packet socket: version 4, a header
// length of 20..60 inside the frame, not a fragment, protocol 17, destination port 68, a UDP
// length inside the frame and at least the fixed BOOTP size. false for anything else.
bool dhcp_frame_payload(const uint8_t* frame, size_t length, const uint8_t** payload,
                        size_t* payload_length);

// Lease time, T1 and T2 (seconds) of a reply: an infinite lease (0xFFFFFFFF) counts as none
// (all 0); the lease is capped, T1 and T2 default to 1/2 and 7/8 of it, and the result always
// holds T1 <= T2 <= lease.
struct LeaseTimes {
    uint32_t lease = 0, t1 = 0, t2 = 0;
};
LeaseTimes dhcp_lease_times(const DhcpReply& reply);

// A host name or domain from a server may be stored: a valid RFC 1123 name (letters, digits,
// hyphens, dots between labels), nothing else.
bool dhcp_name_acceptable(const char* name);

// ---- Messages -----------------------------------------------------------------------------
struct DhcpClient;

// The message of each kind into client.message (548 bytes), with a new xid from the tick count.
void dhcp_build_discover(DhcpClient& client);
void dhcp_build_request(DhcpClient& client, bool after_offer, bool renew);
void dhcp_build_decline(DhcpClient& client);
void bootp_build_request(DhcpClient& client);
// The IPv4/UDP frame (576 bytes) around the message, 0.0.0.0:68 -> 255.255.255.255:67.
void dhcp_build_frame(const uint8_t message[BOOTP_MESSAGE_SIZE], uint8_t frame[DHCP_FRAME_SIZE]);
// Folded 16-bit one's complement sum (RFC 1071) of data added to sum; the caller complements.
uint32_t ip_checksum_partial(const uint8_t* data, size_t length, uint32_t sum);

// ---- Client ---------------------------------------------------------------------------------
// How the client reaches the network and the address configuration; the task uses the real
// one (sockets, ip_setaddr), tests a scripted one.
struct DhcpOps {
    // Sends client.message: destination 0 = raw broadcast frame, else UDP to that server.
    void (*send)(DhcpClient& client, uint32_t destination);
    // Waits up to timeout ticks for a message that could be a reply; copies its UDP payload to
    // buffer and returns its length, or -1 when the time-out passed.
    int (*receive)(DhcpClient& client, uint8_t* buffer, size_t capacity, int32_t timeout);
    // Waits up to timeout ticks (0: no limit) for a link change; 1 when the link changed.
    int (*wait_link)(DhcpClient& client, int32_t timeout);
    // 1 when another host answers for the address (the offered address is then declined).
    int (*address_in_use)(DhcpClient& client, uint32_t address);
    void (*set_address)(uint32_t address, int store, int set_by);
    void (*set_mask)(uint32_t mask);
    void (*set_gate)(uint32_t gateway);
    // The lost lease's address is replaced by a link-local one.
    void (*zeroconf)(DhcpClient& client);
};

struct DhcpClient {
    int32_t state = DHCP_DISCOVER;
    int32_t reply_type = DHCP_NONE;
    uint8_t message[BOOTP_MESSAGE_SIZE] = {};
    uint32_t lease = 0, t1 = 0, t2 = 0;
    uint32_t netmask = 0, router = 0;
    uint32_t offered = 0, server = 0, relay = 0; // network order
    uint32_t xid = 0;                            // of the last message sent (network order)
    char host_name[DHCP_HOST_NAME_MAX + 1] = {};
    char domain[256] = {};
    uint8_t mac[6] = {};
    Ticks start = 0;       // for the seconds field
    uint32_t declined = 0; // the address declined last (network order), reported once
    const DhcpOps* ops = nullptr;
    void* io = nullptr;    // the ops' own state (kept by dhcp_client_init)
    bool stopping = false; // set by the daemon's stop: waits end at once, nothing more is sent
    uint8_t rx[1500];      // the reply being checked
};

// Clears the message and sets its fixed fields, the MAC, state DISCOVER and the start time.
void dhcp_client_init(DhcpClient& client, const uint8_t mac[6], const DhcpOps* ops);
// Runs one state of the state machine.
void dhcp_step(DhcpClient& client);
// One BOOTP attempt: the request, then 500 ticks for a reply without a DHCP message type,
// which is applied (1). Otherwise the fallback when the address came from BOOTP (0).
int bootp_round(DhcpClient& client);
// Waits for a reply to the last message (cookie, op 2, own MAC, same xid) up to timeout;
// fills reply and returns 1, or 0 when none came.
int dhcp_receive(DhcpClient& client, DhcpReply* reply, int32_t timeout);
// Takes the reply's values: offered, server and relay address, mask, router, lease times,
// names; stores the server-provided values of the network in the parameters, then fires
// g_dhcp_reply_taken.
void dhcp_options_take(DhcpClient& client, const DhcpReply& reply);
// Fired with the reply (`const DhcpReply*`) once the client took it: later subsystems take the
// server values meant for them (the mail sender its SMTP server).
extern EventList g_dhcp_reply_taken;
// Applies the offered address, mask and router (not stored as ip_addr) with set_by.
void dhcp_apply(DhcpClient& client, int set_by);
// When the current address came from set_by's lease: the link-local address instead.
void dhcp_zeroconf_fallback(DhcpClient& client, int set_by);

// The real network and address configuration of the task.
extern const DhcpOps g_dhcp_net_ops;
// Task "bootp": DHCP and/or BOOTP while ip_dhcp or ip_bootp is on.
void bootp_task(intptr_t, intptr_t);
// Starts task "bootp" when ip_dhcp or ip_bootp is on (the address step of the services).
void dhcp_start();
// The stop: closes the task's sockets before the dispatcher's sockets are closed and wakes the
// task, which ends without sending or changing the address again.
void dhcp_stop();
