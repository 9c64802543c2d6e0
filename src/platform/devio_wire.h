// Wire format between devio and a simulated device node served by tools/devsim.
//
// A simulated node is a listening SOCK_SEQPACKET UNIX socket. devio_open makes two
// connections to it; each starts with one Hello message and gets one HelloReply:
//   data    (role 1): the descriptor handed to the caller; read/write move one message each.
//                     The reply carries the session id of the new open (or refuses it).
//   control (role 2): names that session id; then one Request / one Reply per ioctl or fsync
//                     (no Reply for a request flagged FLAG_NO_REPLY).
// A Request is followed by `size` argument bytes (the bytes the real ioctl would read:
// pointer form with _IOC_WRITE in its direction). A Reply is followed by `size` bytes
// (what the real ioctl would write back: pointer form with _IOC_READ). In value form
// the argument travels in `value` and no bytes follow either way.
// All fields are in host byte order: both ends always run on the same machine.
#pragma once
#include <cstdint>

namespace devwire {

constexpr uint32_t MAGIC = 0x4F495644; // "DVIO" in memory on little-endian hosts
constexpr uint32_t VERSION = 1;

enum Role : uint32_t { ROLE_DATA = 1, ROLE_CONTROL = 2 };
// OP_READ_ALL: the node's file contents from the start (usbfs descriptors); the reply holds
// at most `value` bytes.
enum Op : uint32_t { OP_IOCTL = 1, OP_FSYNC = 2, OP_READ_ALL = 3 };
// FORM_MARSHALLED: the argument bytes are laid out by the caller for requests whose argument
// holds pointers (usbfs, see usbfs_wire.h); the reply bytes are whatever the device answers.
enum Form : uint32_t { FORM_POINTER = 0, FORM_VALUE = 1, FORM_MARSHALLED = 2 };

struct Hello {
    uint32_t magic;
    uint32_t version;
    uint32_t role;
    uint32_t flags;   // the open flags of the caller
    uint64_t session; // control role: the session id from the data reply
};
static_assert(sizeof(Hello) == 24);

struct HelloReply {
    int32_t result; // 0, or -1 with error set: the open fails with that errno
    int32_t error;
    uint64_t session;
};
static_assert(sizeof(HelloReply) == 16);

// Request flags. NO_REPLY: the caller does not wait for the result; no Reply is sent (requests
// on one connection are still served in order, so later replies stay in step).
enum RequestFlag : uint32_t { FLAG_NO_REPLY = 1 };

struct Request {
    uint32_t op;
    uint32_t form;
    uint64_t request; // the ioctl request code
    uint64_t value;   // value form: the argument
    uint32_t size;    // argument bytes that follow
    uint32_t flags;   // RequestFlag bits
};
static_assert(sizeof(Request) == 32);

struct Reply {
    int32_t result; // the ioctl's return value; negative: failure with error as errno
    int32_t error;
    uint32_t size; // bytes that follow
    uint32_t reserved;
};
static_assert(sizeof(Reply) == 16);

// Upper bound of one message: a header and the largest argument _IOC_SIZE can express, or a
// marshalled request (a bulk transfer of up to MAX_MARSHALLED bytes with its record).
constexpr uint32_t MAX_ARG = 16383;
constexpr uint32_t MAX_MARSHALLED = 65536 + 64;
constexpr uint32_t MAX_MESSAGE = sizeof(Request) + MAX_MARSHALLED;

} // namespace devwire
