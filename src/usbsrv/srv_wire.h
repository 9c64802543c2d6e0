// The USB device server's wire format: 16-byte request headers, 24-byte reply headers and
// 18-byte notices, all big-endian; the device-list entry, the key list of the device list and
// the setup packet of a control transfer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "printing/usb/usb_device.h"

constexpr int SRV_TCP_PORT = 9200;
constexpr size_t SRV_REQUEST_SIZE = 16;
constexpr size_t SRV_REPLY_SIZE = 24;
constexpr size_t SRV_NOTICE_SIZE = 18;
constexpr size_t SRV_DEVICE_ENTRY_SIZE = 20;
constexpr uint32_t SRV_REPLY_BASE = 0x1000;
constexpr uint32_t SRV_NOTICE_REMOVED = 0x11;
constexpr uint32_t SRV_KEY_LIST_MAX = 180;

enum SrvStatusClass : uint32_t {
    SRV_DONE = 0,
    SRV_PENDING = 1,
    SRV_CANCELLED = 2,
    SRV_FAILED = 3,
    SRV_REFUSED = 5,
};

struct SrvRequest {
    uint32_t tag;
    uint32_t command;
    uint32_t word2; // echoed by the reply
    uint32_t length;
};

struct SrvReply {
    uint32_t tag;
    uint32_t command; // SRV_REPLY_BASE + request command
    uint32_t word2;
    uint32_t length;
    uint32_t status_class;
    uint32_t status_code;
};

SrvRequest srv_parse_request(const uint8_t bytes[SRV_REQUEST_SIZE]);
void srv_put_request(uint8_t out[SRV_REQUEST_SIZE], const SrvRequest& rq);
// The reply header for a request: tag and word 2 echoed.
SrvReply srv_reply_for(const SrvRequest& rq, uint32_t length, uint32_t status_class,
                       uint32_t status_code);
void srv_put_reply(uint8_t out[SRV_REPLY_SIZE], const SrvReply& reply);
void srv_put_notice(uint8_t out[SRV_NOTICE_SIZE], uint32_t command, uint8_t devnum, uint8_t bus);
// True for the commands the dispatcher serves (1 to 26 without 10, 14, 15, 17, 19).
bool srv_command_served(uint32_t command);

// Device-list entry: device number, bus index, the 18-byte device descriptor with its four
// 16-bit fields big-endian.
void srv_put_device_entry(uint8_t out[SRV_DEVICE_ENTRY_SIZE], uint8_t devnum, uint8_t bus,
                          const UsbDeviceDescriptor& d);

// Key list of the device list: "QEV" (11-byte keys, 1-byte ports) or "QEv" (20-byte keys,
// 16-bit ports), a count, the entries.
struct SrvKeyList {
    int wide;  // 1: "QEv"
    int count; // entries
    const uint8_t* entries;
};
// 0, or -1 when the bytes are not a key list of exactly the announced size.
int srv_parse_key_list(const uint8_t* bytes, size_t n, SrvKeyList* out);

// The setup packet at the start of a control transfer's OUT bytes (16-bit fields big-endian).
struct SrvSetup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
SrvSetup srv_parse_setup(const uint8_t bytes[8]);

// Owner information of a claimed device: {3, 4, 0, 0, 0, IPv4 address}; its length (9), or 0
// when the room is 8 bytes or less.
int srv_put_owner_info(uint8_t* out, int room, const uint8_t address[4]);

// Where the index-th configuration descriptor set starts in a device file's descriptor bytes
// (the device descriptor first, each set as long as its stored total length), when length
// bytes from there are in the file; -1 otherwise, also for a total length that would not move
// on (below a configuration descriptor's 9 bytes).
long srv_config_offset(const uint8_t* bytes, size_t n, int index, size_t length);
