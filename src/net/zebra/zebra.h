// The Zebra discovery responder: task "zebra" answers the label printer tools' discover
// requests with a fixed-layout record describing the device, and takes set-address and
// restart requests for this device while no device password is set.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/registry.h"

constexpr uint32_t ZEBRA_GROUP = 0xE0000137; // 224.0.1.55 (host order)
constexpr int ZEBRA_STACK = 2048;
constexpr int ZEBRA_LIST_MAX = 180;
constexpr int ZEBRA_PORTS_MAX = 4;
constexpr size_t ZEBRA_REPLY_MAX = 358 + 18 * ZEBRA_PORTS_MAX;
constexpr size_t ZEBRA_FIELD = 32;
constexpr Ticks ZEBRA_QUIET_TICKS = 30000;

enum ZebraCommand : uint8_t { ZEBRA_DISCOVER = 1, ZEBRA_SET_ADDRESS = 2, ZEBRA_RESTART = 3 };

struct ZebraRequest {
    uint8_t command;
    uint8_t mac_tail[3]; // set address and restart: the addressed device
    uint8_t address[4];  // set address: network order
    bool lists_own;      // discover: the given MAC tail is in the known list
};

// Parses a request; `own_tail` is the last three bytes of the own MAC address. false for
// anything that is not a complete request (no reply, no action).
bool zebra_parse_request(const uint8_t* data, size_t length, const uint8_t own_tail[3],
                         ZebraRequest* request);

// Scrambles a 32-byte field in place with the key byte.
void zebra_scramble(uint8_t field[ZEBRA_FIELD], uint8_t key);

// What the reply record tells.
struct ZebraDevice {
    uint32_t hw_project;
    const char* product_name;
    uint32_t year, month;
    uint32_t release; // major bits 24-31, minor 16-23, patch 0-15
    bool development; // the version text holds "-dev"
    uint8_t mac[6];
    uint32_t serial_no;
    bool dhcp;
    uint8_t ip[4], mask[4], gate[4];
    const char* default_name;
    const char* link_text;
    const char* community; // the SNMP agent's default read community
    bool password_set;     // the second community field stays empty then
    int ports;
    const char* models[ZEBRA_PORTS_MAX];
};

// Writes the reply record; its length (358 + 18 x ports), or 0 when `capacity` is short.
size_t zebra_build_reply(const ZebraDevice& device, uint8_t* out, size_t capacity);

// The one quiet period of discover replies towards a requester's source port.
struct ZebraQuiet {
    bool active = false;
    uint16_t port = 0;
    Ticks until = 0;
};
// Whether a discover from `port` at `now` is answered; sets the period when the request
// lists the own MAC tail (not answered then either).
bool zebra_discover_answered(ZebraQuiet* quiet, uint16_t port, bool lists_own, Ticks now);

// What the responder takes from higher layers (the printer ports, the SNMP agent): the app
// adds the entry. The first entry that has a slot answers; with none the record names no
// printer model and an empty community.
struct ZebraSource : Node {
    const char* (*port_model)(int port) = nullptr; // model from the port's device ID, or null
    const char* community = nullptr;               // the SNMP agent's default read community
};
Registry<ZebraSource>& zebra_sources();

// Body of task "zebra".
void zebra_task(intptr_t, intptr_t);
// Starts task "zebra" unless it runs already.
void zebra_start();
