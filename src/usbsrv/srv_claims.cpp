// Claims of the USB device server: the claim list of a session, the device callbacks while a
// device is claimed, the end of a claim, device removal and the end of a session.
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/usbfs.h"
#include "usbsrv/usbsrv.h"
#include "usbsrv/usbsrv_internal.h"

namespace {

// Guards the claim lists, each claim's device pointer and the removal flag the device scan
// sets, and the registry of claimed devices that the removal and owner-info callbacks search.
std::mutex g_claims_mutex;
constexpr int REGISTRY_SIZE = HOST_MAX_CONNECTIONS * USB_SLOTS;
SrvClaim* g_registry[REGISTRY_SIZE] = {};

// The claim that holds the device (claims mutex held).
SrvClaim* registered(const void* device) {
    for (SrvClaim* c : g_registry)
        if (c && c->device == device) return c;
    return nullptr;
}

void register_claim(SrvClaim* c, bool on) {
    for (SrvClaim*& slot : g_registry) {
        if (on && !slot) {
            slot = c;
            return;
        }
        if (!on && slot == c) {
            slot = nullptr;
            return;
        }
    }
}

// Removal callback of a claimed device, run by the device scan (the daemon thread): the
// connection's own thread serves it.
void device_vanished(void* device) {
    std::lock_guard lock(g_claims_mutex);
    if (SrvClaim* c = registered(device)) {
        c->removed = 1;
        host_wake(c->conn);
    }
}

// A flag another thread sets, read and cleared.
int take_flag(int32_t* flag) {
    std::lock_guard lock(g_claims_mutex);
    int value = *flag;
    *flag = 0;
    return value;
}

int first_config_interfaces(const UsbDevice* d) {
    return d->configs && d->config_count > 0 ? d->configs[0].num_interfaces : 0;
}

void send_notice(SrvClaim* c, uint32_t command) {
    uint8_t notice[SRV_NOTICE_SIZE];
    srv_put_notice(notice, command, uint8_t(c->devnum), uint8_t(c->bus));
    host_send(c->conn, notice, sizeof notice, SRV_IO_TIMEOUT_MS);
}

void claim_unlink(SrvClaim* c) {
    std::lock_guard lock(g_claims_mutex);
    if (!c->next) return;
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->next = c->prev = nullptr;
}

// Ends a claim the server drops: reset, transfers freed unanswered, closed, released.
void drop_claim(SrvClaim* c) {
    if (UsbDevice* d = c->device; d && d->fd >= 0) {
        usbfs_reset(d->fd);
        for (SrvUrb* u = urb_first(c); u; u = urb_after(c, u))
            if (u->state & URB_SUBMITTED) usbfs_discard(d->fd, &u->kernel);
        usbfs_close(d->fd);
        d->fd = -1;
    }
    claim_forget_urbs(c); // unanswered
    claim_end(c, false);
}

} // namespace

void srv_session_init(SrvSession* s, HostConn* conn) {
    s->claims.next = s->claims.prev = &s->claims;
    s->conn = conn;
}

SrvClaim* claim_find(SrvSession* s, int devnum, int bus) {
    for (SrvClaim* c = s->claims.next; c != &s->claims; c = c->next)
        if (c->devnum == devnum && c->bus == bus) return c;
    return nullptr;
}

SrvClaim* claim_new() {
    auto* c = static_cast<SrvClaim*>(usbAlloc("srv_claims", __LINE__, sizeof(SrvClaim)));
    if (!c) return nullptr;
    c->transfers.next = c->transfers.prev = &c->transfers;
    c->devnum = c->bus = -1;
    c->slot = -1;
    return c;
}

void claim_link(SrvSession* s, SrvClaim* c) {
    std::lock_guard lock(g_claims_mutex);
    c->next = s->claims.next;
    c->prev = &s->claims;
    s->claims.next->prev = c;
    s->claims.next = c;
}

void claim_set_callbacks(SrvClaim* c, bool on) {
    UsbDevice* d = c->device;
    std::lock_guard lock(g_claims_mutex);
    register_claim(c, false);
    c->removed = 0;
    if (!d) return;
    if (on) {
        register_claim(c, true);
        d->callback_arg = d;
        d->owner_info = srvOwnerInfo;
        d->removal = device_vanished;
    } else if (d->removal == device_vanished) {
        d->removal = nullptr;
        d->owner_info = nullptr;
        d->callback_arg = nullptr;
    }
}

void claim_free_channel(SrvClaim* c) {
    if (!c->channel) return;
    host_channel_destroy(c->channel);
    usbFree("srv_claims", __LINE__, c->channel);
    c->channel = nullptr;
}

void claim_end(SrvClaim* c, bool release_interfaces) {
    cancelClaimUrbs(c);
    if (UsbDevice* d = c->device) {
        if (d->fd >= 0) {
            for (int i = 0; release_interfaces && i < first_config_interfaces(d); ++i)
                usbfs_release_interface(d->fd, unsigned(i));
            usbfs_close(d->fd);
            d->fd = -1;
        }
        claim_forget_urbs(c); // the closed descriptor ended what the kernel still held
        claim_set_callbacks(c, false);
        {
            std::lock_guard lock(g_claims_mutex);
            c->device = nullptr;
        }
        deviceClaimOp(-1, d);
        deviceRefOp(-1, d);
    }
    claim_forget_urbs(c);
    claim_free_channel(c);
    claim_unlink(c);
    usbFree("srv_claims", __LINE__, c);
}

void deviceRemoved(SrvClaim* c) {
    UsbDevice* d = c->device;
    if (!d) return;
    claim_set_callbacks(c, false);
    if (d->fd >= 0) {
        usbfs_close(d->fd);
        d->fd = -1;
    }
    // The transfers end with the device: unanswered, freed here once.
    for (SrvUrb* u = urb_first(c); u; u = urb_after(c, u)) {
        u->kernel.status = ENODEV;
        u->state |= URB_REMOVED;
    }
    claim_forget_urbs(c);
    {
        std::lock_guard lock(g_claims_mutex);
        c->device = nullptr;
    }
    deviceClaimOp(-1, d);
    deviceRefOp(-1, d);
    send_notice(c, SRV_NOTICE_REMOVED);
    claim_free_channel(c);
}

void srv_serve_removals(SrvSession* s) {
    SrvClaim* next = nullptr;
    for (SrvClaim* c = s->claims.next; c != &s->claims; c = next) {
        next = c->next;
        if (take_flag(&c->removed)) deviceRemoved(c);
    }
}

int srvOwnerInfo(void* device, uint8_t* record, int room) {
    std::lock_guard lock(g_claims_mutex);
    SrvClaim* c = registered(device);
    if (!c || !c->has_address) return 0;
    return srv_put_owner_info(record, room, c->client_address);
}

void sessionClose(SrvSession* s) {
    while (s->claims.next != &s->claims)
        drop_claim(s->claims.next);
}
