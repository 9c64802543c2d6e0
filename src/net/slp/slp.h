// The SLP (version 1) agent: task "SlpD" answers service requests for "service:x-qevps:" on
// UDP 427 with one URL describing the device, and takes a new address for this device from
// a request that names it, while no device password is set.
#pragma once
#include <cstddef>
#include <cstdint>

struct Socket;

constexpr uint16_t SLP_PORT = 427;
constexpr uint32_t SLP_GROUP = 0xE0000116; // 224.0.1.22 (host order)
constexpr int SLP_STACK = 2048;
constexpr size_t SLP_HEADER = 12;
constexpr size_t SLP_PREDICATE_MAX = 1024;
constexpr size_t SLP_NAME_MAX = 120;
constexpr size_t SLP_MESSAGE_MAX = 2048;
constexpr uint16_t SLP_LIFETIME = 10800;

// What a service request asks for (addresses in network byte order, as on the wire).
struct SlpQuery {
    uint8_t header[SLP_HEADER];
    bool has_name;
    char name[SLP_NAME_MAX + 1];
    bool has_ip, has_mask, has_gate;
    uint8_t ip[4], mask[4], gate[4];
};

// Parses a service request of `length` bytes: every length is checked against the message.
// false for anything else or anything malformed (no reply then).
bool slp_parse_request(const uint8_t* message, size_t length, SlpQuery* query);

// What the reply tells about the device.
struct SlpDevice {
    const char* default_name;
    const char* product_name;
    uint8_t ip[4];
    bool password_set;
    bool access_control;
    bool wireless;
    uint32_t release; // major bits 24-31, minor 16-23, patch 0-15
    uint32_t hw_project, hw_major, hw_minor;
};

// The answer to a query: whether one is sent, the address it carries and whether that is a
// new address to be taken.
struct SlpDecision {
    bool answer;
    bool change;
    uint8_t address[4];
};
SlpDecision slp_decide(const SlpQuery& query, const SlpDevice& device);

// Writes the URL (terminated) into `out`; its length, or 0 when it does not fit.
size_t slp_url(const SlpDevice& device, const uint8_t address[4], char* out, size_t capacity);
// Writes the service reply for `query` carrying `url`; its length, or 0 when it does not fit.
size_t slp_build_reply(const SlpQuery& query, const char* url, uint8_t* out, size_t capacity);

// Answers one request that `s` received (its peer is the requester); 1 when a reply was sent.
int slp_request(Socket* s, const uint8_t* message, size_t length);
// Body of task "SlpD".
void slp_task(intptr_t, intptr_t);
// Starts task "SlpD" unless it runs already.
void slp_start();
