// The ARP cache, requests and input. Requests are built as raw frames and sent on the raw
// frame layer's link, which hands received ARP frames to the input.
#include "net/ipconfig/ipconfig.h"

#include <arpa/inet.h>
#include <cstring>

#include "params/params.h"
#include "net/frame/raw_frame.h"
#include "net/frame/raw_link.h"
#include "net/interface/interface.h"

// Sends ARP requests, keeps a cache of MAC addresses that expire, and watches received ARP packets
// for conflicts over a link-local address. arp_setup allocates the one frame arp_send uses, so
// requests before it are dropped. arp_resolve looks in the cache, sends a request, sleeps until
// arp_input broadcasts EV_ARP_REPLY and looks in the cache again. zconf_state steers the handling
// of a conflict: at 0 a repeated one restarts the address choice, otherwise the packet's MAC goes
// to the cache update and waiting tasks are woken.
int32_t zconf_state = -1;

namespace {

constexpr uint16_t ETH_TYPE_ARP = 0x0806;
constexpr size_t ARP_PACKET_LEN = 28;
constexpr int32_t ARP_STEP_TICKS = 33;
const uint8_t BROADCAST_MAC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

ArpEntry g_cache[ARP_CACHE_ENTRIES];
uint8_t g_request[ARP_PACKET_LEN];
RawFrame* g_frame = nullptr;
Ticks g_last_conflict = 0;

uint32_t own_address() {
    uint32_t v;
    memcpy(&v, g_params.ip_addr, 4);
    return v;
}
uint32_t own_mask() {
    uint32_t v;
    memcpy(&v, g_params.ip_mask, 4);
    return v;
}

void fill_template(uint32_t sender) {
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 1};
    memcpy(g_request, head, 8);
    memcpy(g_request + 8, g_own_mac_addr, 6);
    memcpy(g_request + 14, &sender, 4);
    memcpy(g_request + 18, BROADCAST_MAC, 6);
}

void arp_init_task(intptr_t, intptr_t) {
    uint32_t address = own_address();
    bool zconf_address = g_params.ip_zconf && ip_is_linklocal(address);
    if (address != 0 && !zconf_address) {
        arp_send(address, 0);
        task_wait(0, 200);
        arp_send(address, 0);
        task_wait(0, 300);
        arp_send(address, 0);
    }
    task_exit();
}

// A received Ethernet frame of type ARP (a const RawFrameIn*).
void arp_frame_heard(intptr_t arg) {
    const auto* in = reinterpret_cast<const RawFrameIn*>(arg);
    if (in->length > ETH_HEADER_LEN)
        arp_input(in->frame + ETH_HEADER_LEN, in->length - ETH_HEADER_LEN);
}

bool valid(const ArpEntry& e, Ticks now) {
    return e.address != 0 && now - e.time < ARP_VALID_TICKS;
}

} // namespace

const ArpEntry* arp_cache_find(uint32_t address) {
    Ticks now = clock_ticks();
    for (const ArpEntry& e : g_cache)
        if (e.address == address && valid(e, now)) return &e;
    return nullptr;
}

void arp_reset() {
    for (ArpEntry& e : g_cache)
        e = ArpEntry{};
    g_last_conflict = 0;
}

bool arp_listen() {
    static Listener frames{{}, arp_frame_heard};
    return event_listen(g_raw_arp_received, &frames);
}

void arp_setup() {
    fill_template(own_address());
    if (!g_frame) g_frame = raw_frame_alloc(208);
    raw_link_open(g_active_ifname);
    task_create(arp_init_task, 512, 0, 0, "arp_init");
}

void arp_send(uint32_t address, int probe) {
    // The request buffer and the frame are shared by all callers, so a request is dropped, not
    // queued, while the last one is pending.
    if (!g_frame || g_frame->pending) return;
    // A probe carries sender address 0, so it asks about an address without claiming one.
    fill_template(probe ? 0 : own_address());
    memset(g_request + 18, 0, 6);
    memcpy(g_request + 24, &address, 4);
    g_request[7] = 1;
    g_frame->reset();
    g_frame->add_fragment(g_request, ARP_PACKET_LEN);
    g_frame->set_header(BROADCAST_MAC, ETH_TYPE_ARP);
    raw_transmit(g_frame);
}

const ArpEntry* arp_resolve(uint32_t address, int32_t timeout, int probe) {
    if (address == 0) return nullptr;
    uint32_t own = own_address(), mask = own_mask();
    bool on_link = true;
    if (!probe) {
        if (g_params.ip_zconf && (ip_is_linklocal(address) || ip_is_linklocal(own))) {
            on_link = true;
        } else if ((address & mask) != (own & mask)) {
            uint32_t gate;
            memcpy(&gate, g_params.ip_gate, 4);
            on_link = false;
            if (gate != 0) {
                address = gate;
                on_link = true;
            }
        }
    }
    if (const ArpEntry* hit = arp_cache_find(address)) return hit;
    if (!on_link || (!probe && own == 0)) return nullptr;
    // Without a current task there is nothing to put to sleep: one request goes out, and a later
    // call may find the answer.
    if (task_current_id() < 0) {
        arp_send(address, probe);
        return nullptr;
    }
    // A timeout of 100 gives 3 requests with waits of up to 33 ticks; a timeout of 10 gives one
    // request with a wait of 10.
    int requests = timeout / ARP_STEP_TICKS;
    if (requests < 1) requests = 1;
    int32_t step = timeout < ARP_STEP_TICKS ? timeout : ARP_STEP_TICKS;
    for (int i = 0; i < requests; ++i) {
        arp_send(address, probe);
        // The event does not say which address was answered, so the cache decides. An answer for
        // another address ends this wait early and uses up one request.
        if (task_wait(EV_ARP_REPLY, step) & EV_ARP_REPLY)
            if (const ArpEntry* hit = arp_cache_find(address)) return hit;
    }
    return nullptr;
}

void arp_cache_update(uint32_t address, const uint8_t mac[6]) {
    static const uint8_t ignored[3] = {0x02, 0x3A, 0x91};
    if (memcmp(mac, ignored, 3) == 0) return;
    uint32_t own = own_address(), mask = own_mask();
    bool same_subnet = (address & mask) == (own & mask);
    bool link_local = g_params.ip_zconf && (ip_is_linklocal(own) || ip_is_linklocal(address));
    if (!same_subnet && !link_local) return;
    Ticks now = clock_ticks();
    ArpEntry* slot = nullptr;
    for (ArpEntry& e : g_cache)
        if (e.address == address) slot = &e;
    if (!slot) {
        // With no entry for the address the oldest one is replaced. Entries stamped in the current
        // tick are spared, so if all are that new the update is dropped.
        for (ArpEntry& e : g_cache)
            if (e.time < now && (!slot || e.time < slot->time)) slot = &e;
    }
    if (!slot) return;
    memcpy(slot->mac, mac, 6);
    slot->address = address;
    slot->time = now;
}

void arp_input(const uint8_t* p, size_t length) {
    if (length < ARP_PACKET_LEN) return;
    uint16_t op = static_cast<uint16_t>(p[6] << 8 | p[7]);
    uint32_t sender, target, own = own_address();
    memcpy(&sender, p + 14, 4);
    memcpy(&target, p + 24, 4);
    if (g_params.ip_zconf && ip_is_linklocal(own)) {
        bool conflict = sender == own || (op == 1 && sender == 0 && target == own);
        if (conflict) {
            if (zconf_state == 0) {
                Ticks now = clock_ticks();
                // Conflicts at ticks 5000 and 6500 are 1500 apart and count as repeated; at 5000
                // and 7500 the second only starts a new interval.
                bool repeated = g_last_conflict != 0 && now - g_last_conflict <= 2000;
                g_last_conflict = now;
                if (repeated) {
                    zconf_state = 1;
                    zconf_start(); // picks a new candidate
                }
            } else {
                // While zconf_state is -1, another host's probe is filed under our own address, so
                // a task waiting in arp_resolve for that address gets a hit.
                arp_cache_update(zconf_state == -1 && sender == 0 ? own : sender, p + 8);
                task_broadcast(EV_ARP_REPLY);
            }
            return;
        }
    }
    if (op == 2 && target == own) task_broadcast(EV_ARP_REPLY);
}
