// The command handlers of the USB device server. Each answers its request (0), or gives -1
// when a reply could not be sent or the command ends the connection without one.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "platform/usbfs.h"
#include "usbsrv/usbsrv_internal.h"

namespace {

constexpr int CONNECT_SETTLE_MS = 300;
constexpr size_t CLIENT_NAME = 32;
constexpr size_t OWNER_ROOM = 128;
constexpr size_t SETUP_SIZE = 8;
// Buffer size for an OUT transfer that announces no bytes, so that its record still has a buffer
// to point to.
constexpr size_t ZERO_OUT_SIZE = 512;
constexpr int MAX_INTERFACE = 255;

// Every slot may be listed; a build for a product with hidden slots clears its flags.
int g_slot_enabled[USB_SLOTS] = {1, 1, 1, 1, 1, 1, 1, 1};

int reply_ok(HostConn* conn, const SrvRequest& rq) {
    return srv_reply(conn, rq, SRV_DONE, 0);
}

// ---- Server information, keep-alive, host data ------------------------------------------

int server_info(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    const uint8_t info[6] = {0, 3, 0, 0, 0, 175};
    return srv_reply(conn, rq, SRV_DONE, 0, info, sizeof info);
}

int keep_alive(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t word[4];
    if (!srv_read(conn, word, sizeof word)) return -1;
    // The time is noted once the four payload bytes have arrived; they are then echoed as the
    // answer.
    s->last_activity = srv_now();
    return srv_reply(conn, rq, SRV_DONE, 0, word, sizeof word);
}

// This server keeps no port tags.
int port_tags(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    return srv_reply(conn, rq, SRV_DONE, ESRCH);
}

// Bit n stands for slot n, whichever connection holds the claim: slots 0 and 3 claimed give
// 0x00000009. An empty slot leaves its bit clear.
int claim_bitmap(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    uint32_t bits = 0;
    for (int slot = 0; slot < USB_SLOTS; ++slot) {
        UsbDevice* d = usb_slot_device(slot);
        if (d && deviceClaimOp(0, d)) bits |= 1u << slot;
    }
    uint8_t word[4];
    store_be32(word, bits);
    return srv_reply(conn, rq, SRV_DONE, 0, word, sizeof word);
}

// This server gives out no host name: the answer has none.
int host_name(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    return reply_ok(conn, rq);
}

// ---- Device list --------------------------------------------------------------------------

int device_list(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    uint8_t list[SRV_KEY_LIST_MAX];
    SrvKeyList keys{0, 0, nullptr};
    if (rq.length > SRV_KEY_LIST_MAX) return -1; // its bytes would be taken for requests
    // A key list must be well formed; no port here has a key, so it hides none.
    if (rq.length >= 1) {
        if (!srv_read(conn, list, rq.length) || srv_parse_key_list(list, rq.length, &keys) < 0)
            return -1;
    }
    // Layout: the number of entries, their total size as a 16-bit big-endian value, then the
    // entries. Two devices give 2, 0, 40 and 40 bytes of entries.
    uint8_t payload[3 + USB_SLOTS * SRV_DEVICE_ENTRY_SIZE];
    int count = 0;
    usbListLock(1);
    // The devices are sorted into an array by slot first, so the answer is in slot order whatever
    // order the buses are walked in. Devices without a valid slot are left out.
    UsbDevice* slots[USB_SLOTS] = {};
    for (UsbBus* bus = usb_buses(); bus; bus = bus->next)
        for (UsbDevice* d = bus->devices; d; d = d->next)
            if (d->slot >= 0 && d->slot < USB_SLOTS) slots[d->slot] = d;
    for (int slot = 0; slot < USB_SLOTS; ++slot) {
        UsbDevice* d = slots[slot];
        if (!d || !g_slot_enabled[slot]) continue;
        srv_put_device_entry(payload + 3 + count * SRV_DEVICE_ENTRY_SIZE, d->devnum, d->bus->index,
                             d->descriptor);
        count += 1;
    }
    // The entries are copies by now, so the lock is given back before the send, which may wait up
    // to its time-out for a slow client.
    usbListLock(0);
    payload[0] = uint8_t(count);
    store_be16(payload + 1, uint16_t(count * SRV_DEVICE_ENTRY_SIZE));
    if (srv_reply(conn, rq, SRV_DONE, 0, payload, 3 + size_t(count) * SRV_DEVICE_ENTRY_SIZE) < 0)
        return -1;
    // Success is the number of devices listed here, not 0; callers must test for a negative
    // result.
    return count;
}

// ---- Connect and configuration ------------------------------------------------------------

struct ConnectRequest {
    uint8_t devnum = 0;
    uint8_t bus = 0;
    uint8_t value = 0;
    // Number of pairs in alternates, each an interface number and its alternate setting. Commands
    // 20 and 25 carry neither pairs nor a configuration value, so both stay 0.
    int pairs = 0;
    // The pair count comes from one byte, so 255 pairs (510 bytes) is the largest payload that can
    // follow and it fits.
    uint8_t alternates[2 * MAX_INTERFACE] = {};
};

// Reads the payload of a connect; 1 read, else the handler's result.
int read_connect(HostConn* conn, const SrvRequest& rq, ConnectRequest* out) {
    // Connect with configuration (3) and set configuration (21) share one layout: device number,
    // bus, configuration value, pair count, then the pairs.
    if (rq.command == 3 || rq.command == 21) {
        uint8_t head[4];
        if (!srv_read(conn, head, sizeof head)) return -1;
        *out = ConnectRequest{head[0], head[1], head[2], head[3]};
        if (!srv_read(conn, out->alternates, size_t(out->pairs) * 2))
            return srv_reply(conn, rq, SRV_FAILED, EPROTO);
        // srv_reply gives 0 or -1, so 1 cannot be mistaken for the result of an error answer.
        return 1;
    }
    uint8_t bytes[2 + CLIENT_NAME]; // command 25 adds the client's name, which is not kept
    // The name has to be read even though it is dropped: its 32 bytes would otherwise be taken for
    // the next request.
    size_t n = rq.command == 25 ? sizeof bytes : 2;
    if (!srv_read(conn, bytes, n)) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    *out = ConnectRequest{bytes[0], bytes[1]};
    return 1;
}

// USBDEVFS_RESET, once more when the first fails with ENOTTY: 0, or the errno of the retry.
int reset_with_retry(int fd) {
    if (usbfs_reset(fd) == 0 || errno != ENOTTY) return 0;
    return usbfs_reset(fd) == 0 ? 0 : errno;
}

// Looks for the configuration's own value, which need not be its index in the array. Null when no
// entry has it or the device has no parsed configurations.
const UsbConfig* config_with_value(const UsbDevice* d, int value) {
    for (int i = 0; d->configs && i < d->config_count; ++i)
        if (d->configs[i].value == value) return &d->configs[i];
    return nullptr;
}

// Sets the configuration, claims its interfaces and sets the alternate settings: 0 or errno.
int configure(UsbDevice* d, const ConnectRequest& rq) {
    // The order matters: usbfs refuses to change the configuration while interfaces are claimed,
    // and alternate settings are chosen on interfaces claimed before. Nothing is undone on an
    // error; the callers close the descriptor, which releases the interfaces.
    int fd = d->fd;
    if (usbfs_set_configuration(fd, rq.value) < 0) return errno;
    const UsbConfig* cfg = config_with_value(d, rq.value);
    if (!cfg) return EINVAL;
    // Interfaces are claimed by number from 0, so a configuration with 3 interfaces claims 0, 1
    // and 2.
    for (int i = 0; i < cfg->num_interfaces; ++i)
        if (usbfs_claim_interface(fd, unsigned(i)) < 0) return errno;
    // Pair p sits at bytes 2p and 2p + 1: pair 1 is the interface in byte 2 and its setting in
    // byte 3.
    for (int p = 0; p < rq.pairs; ++p)
        if (usbfs_set_interface(fd, rq.alternates[2 * p], rq.alternates[2 * p + 1]) < 0)
            return errno;
    return 0;
}

// A connect that failed after the claim: answered, then everything it took is given back (a
// descriptor it opened is closed, so the device stays usable).
int connect_failed(HostConn* conn, const SrvRequest& rq, SrvClaim* c, UsbDevice* d, bool opened,
                   uint32_t cls, uint32_t code) {
    // The claim is not linked, registered or given its device yet, so it is freed directly and not
    // through claim_end. The opened flag keeps a descriptor that was open before this connect from
    // being closed under its user. The device reference goes last because the steps before it
    // still use the device.
    int r = srv_reply(conn, rq, cls, code);
    if (opened && d->fd >= 0) {
        usbfs_close(d->fd);
        d->fd = -1;
    }
    claim_free_channel(c);
    usbFree("usb_srvcmd", __LINE__, c);
    deviceClaimOp(-1, d);
    deviceRefOp(-1, d);
    return r;
}

void note_client_address(HostConn* conn, SrvClaim* c) {
    sockaddr_storage peer{};
    // A peer that is not IPv4 leaves has_address at 0, and srvOwnerInfo then reports no owner for
    // the claim.
    if (!host_peer_address(conn, &peer, sizeof peer) || peer.ss_family != AF_INET) return;
    memcpy(c->client_address, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, 4);
    c->has_address = 1;
}

// Takes the device in steps, each undone on failure: a reference, the device's claim, an open
// descriptor, then the channel. Nothing can fail once the channel exists, so connect_failed does
// not have to deal with a claim that is already linked or has callbacks.
int connect_device(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    ConnectRequest cr;
    int got = read_connect(conn, rq, &cr);
    if (got != 1) return got;
    bool reset = true;
    // The old claim must end before the descriptor check below: claim_end closes the device's
    // descriptor, which would otherwise look like one held by another user and fail the
    // re-connect.
    if (SrvClaim* old = claim_find(s, cr.devnum, cr.bus)) {
        claim_end(old, false);
        reset = false; // a re-connect
    }
    UsbDevice* d = findDeviceRef(cr.devnum, cr.bus);
    if (!d) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    int slot = d->slot;
    SrvClaim* c = claim_new();
    if (!c) {
        deviceRefOp(-1, d);
        return -1;
    }
    // A zero result means the claim was not granted. The claim record and the reference are all
    // there is to give back at this point.
    if (!deviceClaimOp(1, d)) {
        usbFree("usb_srvcmd", __LINE__, c);
        deviceRefOp(-1, d);
        return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    }
    // Held open by the USB printer port.
    if (d->fd >= 0) return connect_failed(conn, rq, c, d, false, SRV_FAILED, EPROTO);
    d->fd = usb_device_open(d);
    if (d->fd < 0) return connect_failed(conn, rq, c, d, false, SRV_FAILED, uint32_t(errno));
    if (reset) {
        if (int err = reset_with_retry(d->fd))
            return connect_failed(conn, rq, c, d, true, SRV_FAILED, uint32_t(err));
    }
    // Gives the device time after the open and reset before it is configured. The wait blocks this
    // connection's thread, so its other requests and transfers are held up as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(CONNECT_SETTLE_MS));
    // Commands 20 and 25 leave the device unconfigured by the server; the client can follow with
    // command 21 or claim interfaces with command 4.
    if (rq.command == 3) {
        if (int err = configure(d, cr))
            return connect_failed(conn, rq, c, d, true, SRV_FAILED, uint32_t(err));
    }
    // submit_next sends nothing to the kernel while this is 0.
    c->transfers_enabled = 1;
    c->channel = host_channel_create(d->fd);
    if (!c->channel) return connect_failed(conn, rq, c, d, true, SRV_FAILED, ENOMEM);
    // From here the claim owns the reference and the device's claim count taken above; claim_end
    // or deviceRemoved gives them back.
    c->device = d;
    c->conn = conn;
    c->devnum = cr.devnum;
    c->bus = cr.bus;
    c->slot = slot;
    note_client_address(conn, c);
    // usb_srv_poll finds its claim through this record, so it has to be set before the channel is
    // served.
    host_set_session(c->channel, c);
    claim_set_callbacks(c, true);
    host_channel_attach(conn, c->channel);
    host_channel_enable(c->channel);
    host_set_data_ready(c->channel, usb_srv_poll);
    claim_link(s, c);
    return reply_ok(conn, rq);
}

// This session's claim on an address whose device is still there, or none.
SrvClaim* live_claim(SrvSession* s, const uint8_t address[2]) {
    // A claim outlives its device: deviceRemoved clears the device pointer but leaves the claim in
    // the list until it is released or the session closes. Handlers that touch the device
    // therefore use this and not claim_find alone.
    SrvClaim* c = claim_find(s, address[0], address[1]);
    return c && c->device ? c : nullptr;
}

int set_configuration(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    ConnectRequest cr;
    int got = read_connect(conn, rq, &cr);
    if (got != 1) return got;
    const uint8_t address[2] = {cr.devnum, cr.bus};
    SrvClaim* c = live_claim(s, address);
    if (!c || c->device->fd < 0) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    UsbDevice* d = c->device;
    // Submission is switched off before the cancel, so nothing new reaches the kernel while the
    // interfaces are released and the configuration changes.
    c->transfers_enabled = 0;
    cancelClaimUrbs(c);
    // Counts up until usbfs refuses a number: with interfaces 0 and 1 claimed, the call for 2
    // fails and ends the loop.
    for (int i = 0; i < MAX_INTERFACE; ++i)
        if (usbfs_release_interface(d->fd, unsigned(i)) < 0) break;
    // Value 0 resets the device instead of configuring it and leaves transfers disabled until a
    // later command 21 sets a configuration.
    int err = cr.value > 0 ? configure(d, cr) : reset_with_retry(d->fd);
    if (!err) {
        c->transfers_enabled = cr.value > 0;
        return reply_ok(conn, rq);
    }
    // A failure costs the client the whole claim, not just the configuration; it has to connect
    // again. claim_end frees the record, so c must not be used after it.
    int r = srv_reply(conn, rq, SRV_FAILED, uint32_t(err));
    claim_end(c, false);
    return r;
}

int release_device(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t address[2];
    if (!srv_read(conn, address, sizeof address)) return srv_reply(conn, rq, SRV_FAILED, EPROTO);
    // Uses claim_find so that a claim whose device has been removed can still be released; that
    // frees its record.
    SrvClaim* c = claim_find(s, address[0], address[1]);
    if (!c) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    // Answers the open transfers before the release is answered. Those still with the kernel are
    // marked URB_DISCARDED here, so the second cancel inside claim_end does not answer them again.
    cancelClaimUrbs(c);
    claim_end(c, true);
    return reply_ok(conn, rq);
}

// ---- Commands on a device of this connection --------------------------------------------------

// Interface commands (4, 5): the claim's descriptor.
int interface_command(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    // Device number, bus and interface number; live_claim looks at the first two.
    uint8_t p[3];
    if (!srv_read(conn, p, sizeof p))
        return rq.command == 4 ? srv_reply(conn, rq, SRV_FAILED, EPROTO) : -1;
    SrvClaim* c = live_claim(s, p);
    if (!c || c->device->fd < 0) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    int r = rq.command == 4 ? usbfs_claim_interface(c->device->fd, p[2])
                            : usbfs_release_interface(c->device->fd, p[2]);
    return r < 0 ? srv_reply(conn, rq, SRV_FAILED, uint32_t(errno)) : reply_ok(conn, rq);
}

int clear_halt(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t p[3];
    if (!srv_read(conn, p, sizeof p)) return -1;
    SrvClaim* c = live_claim(s, p);
    if (!c || c->device->fd < 0 || usbfs_clear_halt(c->device->fd, p[2]) < 0)
        return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    return reply_ok(conn, rq);
}

int reset_device(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t p[2];
    if (!srv_read(conn, p, sizeof p)) return -1;
    SrvClaim* c = live_claim(s, p);
    if (!c || c->device->fd < 0) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    if (usbfs_reset(c->device->fd) < 0) return srv_reply(conn, rq, SRV_FAILED, uint32_t(errno));
    return reply_ok(conn, rq);
}

// The id is word 2 of the transfer's own request, searched for in all claims of this session. An
// id that is not found is answered as done, since the transfer may have finished before the cancel
// arrived.
int cancel_transfer(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t p[4];
    if (!srv_read(conn, p, sizeof p)) return srv_reply(conn, rq, SRV_FAILED, EPROTO);
    uint32_t id = load_be32(p);
    for (SrvClaim* c = s->claims.next; c != &s->claims; c = c->next)
        for (SrvUrb* u = urb_first(c); u; u = urb_after(c, u)) {
            if (u->transfer_id != id) continue;
            // Once the kernel accepts the discard the transfer gets no answer of its own: the
            // record stays listed until it is reaped, and urbComplete then frees it silently.
            if ((u->state & URB_SUBMITTED) && c->device && c->device->fd >= 0 &&
                usbfs_discard(c->device->fd, &u->kernel) == 0)
                u->state |= URB_DISCARDED;
            return reply_ok(conn, rq);
        }
    return reply_ok(conn, rq);
}

// Unlike cancel_transfer, the transfers cancelled here are answered, with SRV_CANCELLED. Those
// with the kernel are answered when usb_srv_poll reaps them, so their answers can follow the reply
// to this command.
int cancel_endpoint(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t p[3];
    if (!srv_read(conn, p, sizeof p)) return -1;
    SrvClaim* c = live_claim(s, p);
    if (!c) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    SrvUrb* next = nullptr;
    for (SrvUrb* u = urb_first(c); u; u = next) {
        // Taken first because urbComplete frees the record.
        next = urb_after(c, u);
        if (u->endpoint != p[2] || (u->state & URB_DISCARDED)) continue;
        if (u->state == URB_QUEUED) {
            u->state = URB_CANCELLED; // answered at once: it never reached the kernel
            urbComplete(conn, u);
        } else if ((u->state & URB_SUBMITTED) && c->device->fd >= 0 &&
                   usbfs_discard(c->device->fd, &u->kernel) == 0) {
            // URB_SUBMITTED stays set: the kernel still holds the record, and it must not be freed
            // before it is reaped or the descriptor is closed.
            u->state |= URB_CANCELLED;
        }
    }
    return reply_ok(conn, rq);
}

// ---- Status ---------------------------------------------------------------------------------

int port_status(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    uint8_t address[2];
    if (!srv_read(conn, address, sizeof address)) return -1;
    // Works for a device claimed by any connection or by none. The reference keeps the device in
    // place while its callback runs.
    UsbDevice* d = findDeviceRef(address[0], address[1]);
    if (!d) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    uint8_t payload[4 + OWNER_ROOM];
    uint32_t flags = 0;
    int owner = 0;
    if (deviceClaimOp(0, d)) {
        flags |= 1;
        // For a claim of this server the callback is srvOwnerInfo: 9 bytes when the client's
        // address is known, which makes a payload of 13 bytes, and 0 otherwise.
        if (d->owner_info) owner = d->owner_info(d->callback_arg, payload + 4, int(OWNER_ROOM));
        // An owner length outside the buffer counts as no information, so the reply cannot read
        // past the payload.
        if (owner < 0 || owner > int(OWNER_ROOM)) owner = 0;
    }
    deviceRefOp(-1, d);
    store_be32(payload, flags);
    // No port asks for encryption, a product test or compression; no user names are kept.
    return srv_reply(conn, rq, SRV_DONE, 0, payload, 4 + size_t(owner));
}

int port_number(HostConn* conn, SrvSession*, const SrvRequest& rq) {
    uint8_t address[2];
    if (!srv_read(conn, address, sizeof address)) return -1;
    UsbDevice* d = findDeviceRef(address[0], address[1]);
    if (!d) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    uint8_t word[4];
    // Numbers start at 1: slot 0 is reported as 1, and 0 means the device has no slot.
    store_be32(word, uint32_t(d->slot >= 0 ? d->slot + 1 : 0));
    deviceRefOp(-1, d);
    return srv_reply(conn, rq, SRV_DONE, 0, word, sizeof word);
}

// ---- Transfers ------------------------------------------------------------------------------

struct Transfer {
    // By type, 2 is a control transfer, 1 interrupt and 3 bulk; 0 is answered with EPROTO.
    uint8_t devnum, bus, endpoint, type;
    uint32_t in_length, out_length;
    // Both buffers belong to transfer, which frees them at its end. queue_transfer takes one over
    // and sets its pointer to null here.
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
};

bool is_get_descriptor(const SrvSetup& setup) {
    return setup.request_type == 0x80 && setup.request == 6;
}

// A configuration descriptor set read from the device file: the index-th, exactly length
// bytes from its start. False when the file does not hold them.
bool held_configuration(UsbDevice* d, int index, uint32_t length, std::vector<uint8_t>* out) {
    std::vector<uint8_t> blob(65536);
    int fd = usbfs_open(d->path);
    if (fd < 0) return false;
    ssize_t n = usbfs_read_descriptors(fd, blob.data(), blob.size());
    usbfs_close(fd);
    // A failed read counts as no bytes, which srv_config_offset rejects. A result of 0 or more
    // guarantees that length bytes follow it, so the copy below stays inside the bytes read.
    long at = srv_config_offset(blob.data(), n > 0 ? size_t(n) : 0, index, length);
    if (at < 0) return false;
    out->assign(blob.begin() + at, blob.begin() + at + long(length));
    return true;
}

// GET_DESCRIPTOR on a device this connection has not claimed: served from what the server
// holds, never from the device.
int held_descriptor(HostConn* conn, const SrvRequest& rq, UsbDevice* d, const SrvSetup& setup,
                    uint32_t in_length) {
    // The high byte is the descriptor type, the low byte the index: 0x0302 asks for string 2.
    int type = setup.value >> 8, index = setup.value & 0xFF;
    if (type == 1) {
        uint8_t entry[SRV_DEVICE_ENTRY_SIZE];
        // Reuses the device-list entry and skips its two address bytes, so the 16-bit fields go
        // out big-endian, unlike the raw configuration bytes served for type 2.
        srv_put_device_entry(entry, 0, 0, d->descriptor);
        return srv_reply(conn, rq, SRV_DONE, 0, entry + 2, in_length < 18 ? in_length : 18);
    }
    if (type == 2) {
        std::vector<uint8_t> bytes;
        if (!held_configuration(d, index, in_length, &bytes))
            return srv_reply(conn, rq, SRV_REFUSED, ENOMEM);
        return srv_reply(conn, rq, SRV_DONE, 0, bytes.data(), bytes.size());
    }
    if (type == 3) {
        uint8_t text[256];
        int n = getCachedString(d, index, setup.index, text, sizeof text);
        if (n > 0)
            return srv_reply(conn, rq, SRV_DONE, 0, text,
                             uint32_t(n) < in_length ? size_t(n) : in_length);
        return srv_reply(conn, rq, SRV_REFUSED, index == 0xEE ? ESRCH : ENOMEM);
    }
    return srv_reply(conn, rq, SRV_REFUSED, ENOMEM);
}

int foreign_transfer(HostConn* conn, const SrvRequest& rq, UsbDevice* d, const Transfer& t) {
    // The length is checked before the setup packet is parsed, as a shorter OUT buffer does not
    // hold its 8 bytes.
    if (t.type == 2 && t.out_length >= SETUP_SIZE) {
        SrvSetup setup = srv_parse_setup(t.out);
        if (is_get_descriptor(setup)) return held_descriptor(conn, rq, d, setup, t.in_length);
    }
    // Control requests reach only devices this connection has claimed.
    if (deviceClaimOp(0, d)) return srv_reply(conn, rq, SRV_REFUSED, ENOMEM);
    return srv_reply(conn, rq, SRV_FAILED, ENODEV);
}

int control_transfer(HostConn* conn, const SrvRequest& rq, SrvClaim* c, const Transfer& t) {
    if (t.out_length < SETUP_SIZE) return srv_reply(conn, rq, SRV_FAILED, EPROTO);
    SrvSetup setup = srv_parse_setup(t.out);
    // The direction comes from the setup packet's request type, not from the endpoint byte of the
    // transfer.
    bool in = setup.request_type & 0x80;
    // The setup packet's length comes from the client and is cut to the buffer that exists. An OUT
    // transfer of 12 bytes has 12 - 8 = 4 bytes of data, so a setup length of 64 becomes 4.
    uint32_t room = in ? t.in_length : t.out_length - uint32_t(SETUP_SIZE);
    uint16_t length = setup.length > room ? uint16_t(room) : setup.length;
    UsbDevice* d = c->device;
    // String 0xEE is answered from the cached strings and not asked of the device, so this also
    // works without an open descriptor.
    if (is_get_descriptor(setup) && setup.value == 0x3EE) {
        uint8_t text[256];
        int n = getCachedString(d, 0xEE, setup.index, text, sizeof text);
        if (n <= 0) return srv_reply(conn, rq, SRV_REFUSED, ESRCH);
        return srv_reply(conn, rq, SRV_DONE, 0, text, n < length ? size_t(n) : length);
    }
    if (d->fd < 0) return srv_reply(conn, rq, SRV_FAILED, ENODEV);
    int r = usbfs_control(d->fd, setup.request_type, setup.request, setup.value, setup.index,
                          in ? t.in : t.out + SETUP_SIZE, length, SRV_CONTROL_TIMEOUT_MS);
    if (r < 0) {
        // Saved first because the reset may overwrite errno.
        int err = errno;
        usbfs_reset(d->fd);
        return srv_reply(conn, rq, SRV_FAILED, uint32_t(err));
    }
    // An IN transfer returns the bytes the device delivered, which can be fewer than asked; an OUT
    // transfer is answered without a payload.
    return srv_reply(conn, rq, SRV_DONE, 0, in ? t.in : nullptr, in ? size_t(r) : 0);
}

// A bulk or interrupt transfer joins the claim's queue; its completion is the answer.
int queue_transfer(HostConn* conn, const SrvRequest& rq, SrvClaim* c, Transfer* t) {
    // The count of bytes done is not set here, so the record relies on usbAlloc giving zeroed
    // memory.
    auto* u = static_cast<SrvUrb*>(usbAlloc("usb_srvcmd", __LINE__, sizeof(SrvUrb)));
    if (!u) return srv_reply(conn, rq, SRV_FAILED, ENOMEM);
    bool in = t->endpoint & 0x80;
    u->data = in ? t->in : t->out;
    u->total = in ? t->in_length : t->out_length;
    (in ? t->in : t->out) = nullptr; // the record owns it now
    u->endpoint = t->endpoint;
    u->kernel.type = uint8_t(t->type == 1 ? USBDEVFS_URB_TYPE_INTERRUPT : USBDEVFS_URB_TYPE_BULK);
    u->kernel.endpoint = t->endpoint;
    u->kernel.buffer = u->data;
    // This is the first chunk; queue_next_chunk prepares the others. With 64 KiB chunks, 150000
    // bytes go out as 65536, 65536 and 18928.
    u->kernel.buffer_length = int(u->total < uint32_t(SRV_CHUNK) ? u->total : uint32_t(SRV_CHUNK));
    u->kernel.usercontext = u;
    u->device = c->device;
    // The record holds a reference of its own, which urb_free gives back, so the device stays
    // valid until the record is gone.
    deviceRefOp(1, u->device);
    u->tag = rq.tag;
    u->transfer_id = rq.word2;
    u->state = URB_QUEUED;
    // Joins at the tail: submit_next walks the list from the front and depends on it being in
    // order of arrival.
    u->next = &c->transfers;
    u->prev = c->transfers.prev;
    c->transfers.prev->next = u;
    c->transfers.prev = u;
    submit_next(c, u->endpoint);
    // If the submission failed, the record is already finished and is answered now, since no reap
    // would come for it.
    return srv_answer_finished(c);
}

// Reads the transfer's buffers; 1 ready, else the handler's result.
int read_transfer(HostConn* conn, const SrvRequest& rq, Transfer* t) {
    bool out_endpoint = !(t->endpoint & 0x80);
    size_t out_size = t->out_length ? t->out_length : out_endpoint ? ZERO_OUT_SIZE : 0;
    if (t->in_length) t->in = static_cast<uint8_t*>(usbAlloc("usb_srvcmd", __LINE__, t->in_length));
    if (out_size) t->out = static_cast<uint8_t*>(usbAlloc("usb_srvcmd", __LINE__, out_size));
    if ((t->in_length && !t->in) || (out_size && !t->out)) {
        // The OUT bytes are on their way regardless and must be consumed, or they would be read as
        // the next request.
        if (!srv_skip(conn, t->out_length)) return -1;
        return srv_reply(conn, rq, SRV_FAILED, ENOMEM);
    }
    if (!srv_read(conn, t->out, t->out_length)) return srv_reply(conn, rq, SRV_FAILED, EPROTO);
    return 1;
}

int transfer(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    uint8_t p[12];
    if (!srv_read(conn, p, sizeof p)) return srv_reply(conn, rq, SRV_FAILED, EPROTO);
    Transfer t{p[0], p[1], p[2], p[3], load_be32(p + 4), load_be32(p + 8)};
    if (t.out_length > SRV_MAX_TRANSFER) {
        // Its bytes cannot be followed to the next request: the connection ends.
        srv_reply(conn, rq, SRV_FAILED, ENOMEM);
        return -1;
    }
    // The OUT length is within the limit here, so its bytes can be skipped and the connection goes
    // on after the error.
    if (t.in_length > SRV_MAX_TRANSFER)
        return srv_skip(conn, t.out_length) ? srv_reply(conn, rq, SRV_FAILED, ENOMEM) : -1;
    const uint8_t address[2] = {t.devnum, t.bus};
    SrvClaim* c = live_claim(s, address);
    // A live claim already holds a reference to its device. Without one findDeviceRef takes a
    // reference, which is given back at the end under the same test of c.
    UsbDevice* d = c ? c->device : findDeviceRef(t.devnum, t.bus);
    if (!d) return srv_skip(conn, t.out_length) ? srv_reply(conn, rq, SRV_FAILED, ENODEV) : -1;
    int r = read_transfer(conn, rq, &t);
    if (r == 1) {
        if (!c)
            r = foreign_transfer(conn, rq, d, t);
        else if (t.type == 2)
            r = control_transfer(conn, rq, c, t);
        else if (t.type == 0)
            r = srv_reply(conn, rq, SRV_FAILED, EPROTO);
        else if (t.type > 3)
            r = reply_ok(conn, rq);
        else
            r = queue_transfer(conn, rq, c, &t);
    }
    // Frees what no record took over: both buffers after a control or refused transfer, and the
    // unused one after a queued transfer.
    usbFree("usb_srvcmd", __LINE__, t.in);
    usbFree("usb_srvcmd", __LINE__, t.out);
    if (!c) deviceRefOp(-1, d);
    return r;
}

} // namespace

int srv_reply(HostConn* conn, const SrvRequest& rq, uint32_t status_class, uint32_t code,
              const void* payload, size_t length) {
    uint8_t header[SRV_REPLY_SIZE];
    srv_put_reply(header, srv_reply_for(rq, uint32_t(length), status_class, code));
    iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
    ssize_t sent = host_send_iov(conn, parts, 2, SRV_IO_TIMEOUT_MS);
    // A partial send counts as failure too: a reply with 4 bytes of payload must send exactly 24 +
    // 4 = 28.
    return sent == ssize_t(sizeof header + length) ? 0 : -1;
}

bool srv_read(HostConn* conn, void* buffer, size_t n) {
    // Zero bytes succeed without touching the connection or the buffer, which may then be null, as
    // for an IN transfer without OUT bytes.
    return n == 0 || host_receive(conn, buffer, n, SRV_IO_TIMEOUT_MS) == ssize_t(n);
}

bool srv_skip(HostConn* conn, size_t n) {
    uint8_t scrap[4096];
    while (n > 0) {
        // Reads in pieces of up to 4096 bytes: 10000 are dropped as 4096, 4096 and 1808.
        size_t part = n < sizeof scrap ? n : sizeof scrap;
        if (!srv_read(conn, scrap, part)) return false;
        n -= part;
    }
    return true;
}

// Each handler reads its own payload; bytes it leaves unread would be taken for the next request
// header. A new command needs a case here and must be admitted by srv_command_served.
int srv_command(HostConn* conn, SrvSession* s, const SrvRequest& rq) {
    switch (rq.command) {
    case 1:
        return server_info(conn, s, rq);
    case 2:
        return device_list(conn, s, rq);
    case 3:
    case 20:
    case 25:
        return connect_device(conn, s, rq);
    case 4:
    case 5:
        return interface_command(conn, s, rq);
    case 6:
        return release_device(conn, s, rq);
    case 7:
    case 26:
        return port_status(conn, s, rq);
    case 8:
        return transfer(conn, s, rq);
    case 9:
        return cancel_transfer(conn, s, rq);
    case 11:
        return cancel_endpoint(conn, s, rq);
    case 12:
        return clear_halt(conn, s, rq);
    case 13:
        return reset_device(conn, s, rq);
    case 16:
        return keep_alive(conn, s, rq);
    case 18:
        return port_number(conn, s, rq);
    case 21:
        return set_configuration(conn, s, rq);
    case 22:
        return port_tags(conn, s, rq);
    case 23:
        return claim_bitmap(conn, s, rq);
    case 24:
        return host_name(conn, s, rq);
    // Commands without a case end the connection without an answer.
    default:
        return -1;
    }
}
