// Records and operations shared by the units of the USB device server: sessions, claims and
// transfers, the server clock and replies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <linux/usbdevice_fs.h>

#include "printing/usb/usb_device.h"
#include "usbsrv/host_transport.h"
#include "usbsrv/srv_wire.h"

// Transfer states (flags).
enum SrvUrbState : uint32_t {
    URB_QUEUED = 0x1,
    URB_SUBMITTED = 0x2,
    URB_CANCELLED = 0x8,  // by its endpoint, a release or a re-connect
    URB_REMOVED = 0x10,   // its device was removed
    URB_DISCARDED = 0x20, // answered already (or not wanted): its reap only frees it
    URB_SUBMIT_FAILED = 0x10000000,
    URB_FINISHED = 0x80000000,
};

constexpr int SRV_CHUNK = 65536;
// Largest transfer a client may ask for, IN or OUT: one buffer holds it whole.
constexpr uint32_t SRV_MAX_TRANSFER = 1u << 20;
constexpr int SRV_IO_TIMEOUT_MS = 10000;
constexpr int SRV_CONTROL_TIMEOUT_MS = 1000;
constexpr int SRV_TICKS_PER_SECOND = 100;

struct SrvLink {
    SrvLink* next;
    SrvLink* prev;
};

struct SrvUrb : SrvLink {
    UsbDevice* device; // a reference held until the record is freed
    uint8_t endpoint;
    uint32_t state;
    uint32_t tag;
    uint32_t transfer_id;
    uint32_t done;
    uint32_t total;
    uint8_t* data;
    usbdevfs_urb kernel; // last: the kernel's record ends in a flexible array
};

struct SrvClaim {
    SrvClaim* next;
    SrvClaim* prev;
    UsbDevice* device; // none after its removal
    int32_t devnum;
    int32_t bus;
    int32_t removed; // the device scan saw it vanish; guarded by the claims mutex
    HostChannel* channel;
    HostConn* conn;
    SrvLink transfers; // sentinel of the transfer records
    int32_t transfers_enabled;
    int32_t slot;
    uint8_t client_address[4];
    int32_t has_address;
};

struct SrvSession {
    SrvClaim claims; // sentinel
    SrvSession* next;
    HostConn* conn;
    uint32_t last_activity; // server clock ticks
    uint32_t client_version;
};

// The claim's transfer records in order; none past the last.
inline SrvUrb* urb_first(SrvClaim* c) {
    return c->transfers.next == &c->transfers ? nullptr : static_cast<SrvUrb*>(c->transfers.next);
}
inline SrvUrb* urb_after(SrvClaim* c, SrvUrb* u) {
    return u->next == &c->transfers ? nullptr : static_cast<SrvUrb*>(u->next);
}

// ---- Clock (the daemon's board tick clock, as its loop last read it) --------------------
uint32_t srv_now();
void srv_clock_set(int64_t ticks);
int32_t tickDiff(uint32_t a, uint32_t b);

void srv_session_init(SrvSession* s, HostConn* conn);

// ---- Replies -----------------------------------------------------------------------------
// Sends the reply header and payload; 0, or -1 when the send was short.
int srv_reply(HostConn* conn, const SrvRequest& rq, uint32_t status_class, uint32_t code,
              const void* payload = nullptr, size_t length = 0);
// Reads exactly n payload bytes; false when fewer arrived in time.
bool srv_read(HostConn* conn, void* buffer, size_t n);
// Reads and drops n bytes; false when fewer arrived in time.
bool srv_skip(HostConn* conn, size_t n);

// ---- Commands ----------------------------------------------------------------------------
int srv_command(HostConn* conn, SrvSession* session, const SrvRequest& rq);

// ---- Claims and transfers -------------------------------------------------------------------
// This session's claim on the address (with or without its device), or none.
SrvClaim* claim_find(SrvSession* s, int devnum, int bus);
SrvClaim* claim_new();
void claim_link(SrvSession* s, SrvClaim* c);
// Ends a claim: its transfers, the device (interfaces released when asked, closed, callbacks
// cleared, claim and reference dropped), the channel and the record.
void claim_end(SrvClaim* c, bool release_interfaces);
// Sets the device's callbacks to this server's (claim complete) or clears them.
void claim_set_callbacks(SrvClaim* c, bool on);
void claim_free_channel(SrvClaim* c);
int usb_srv_poll(HostChannel* channel);
void urbComplete(HostConn* conn, SrvUrb* urb);
int cancelClaimUrbs(SrvClaim* c);
// Frees every transfer record of a claim without an answer (its descriptor is closed).
void claim_forget_urbs(SrvClaim* c);
void urb_free(SrvUrb* urb);
// Submits the first queued record of the endpoint when the claim's transfers are enabled.
void submit_next(SrvClaim* c, uint8_t endpoint);
// Answers the finished records now; -1 when an answer could not be sent.
int srv_answer_finished(SrvClaim* c);
void deviceRemoved(SrvClaim* c);
// Serves the removals the device scan reported for this session's claims.
void srv_serve_removals(SrvSession* s);
void sessionClose(SrvSession* s);
int srvOwnerInfo(void* device, uint8_t* record, int room);
