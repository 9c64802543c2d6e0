// Task "ZConf": claims a link-local address with ARP probes and announcements, then starts the
// steps that wait for a claimed address (the mDNS responder).
#include "net/ipconfig/ipconfig.h"

#include <cstring>

#include "params/params.h"
#include "net/interface/interface.h"

namespace {

constexpr int32_t LINK_POLL_TICKS = TICKS_PER_SECOND; // backstop while waiting for the link
constexpr int BACKOFF_FROM_ATTEMPT = 10;

bool g_running = false;

enum class ProbeResult { Free, GaveUp, Superseded };

uint32_t own_address() {
    uint32_t value;
    memcpy(&value, g_params.ip_addr, 4);
    return value;
}

// The wired link must be up before probing; a wireless active interface is not waited for.
void wait_for_link() {
    if (g_wifi_state == 1) return;
    while (!link_is_up(g_active_ifname, 1))
        task_wait(EV_LINK_CHANGE, LINK_POLL_TICKS);
}

// The next link-local candidate as the address in force (ip_addr).
void next_candidate() {
    uint8_t picked[4];
    zconf_pick_address(picked);
    params_use_ipv4(Ipv4Field::Address, picked);
}

// Probes the candidate in ip_addr, taking the next one while it is answered. `attempts` counts
// on across returns to probing; after 255 attempts the last candidate is kept.
ProbeResult probe(uint8_t& attempts, bool& changed) {
    for (;;) {
        if (++attempts == 0) return ProbeResult::GaveUp;
        if (zconf_state == 1) { // a conflict on the claimed address: a new candidate
            next_candidate();
            changed = true;
            attempts = 1;
        } else if (zconf_state == 0) {
            zconf_state = -1;
        }
        uint32_t probing = own_address();
        if (arp_resolve(probing, ZCONF_PROBE_TICKS, 1)) {
            if (own_address() != probing) return ProbeResult::Superseded; // set by others meanwhile
            next_candidate();
            changed = true;
            if (attempts >= BACKOFF_FROM_ATTEMPT) task_wait(0, ZCONF_BACKOFF_TICKS);
            continue;
        }
        if (zconf_state != 1) return ProbeResult::Free;
    }
}

bool disturbed(Ticks link_seen) {
    return zconf_state == 1 || g_last_link_change != link_seen;
}

// Two announcements of the claimed address; false when a conflict or a link change came first.
bool announce(Ticks link_seen) {
    if (disturbed(link_seen)) return false;
    arp_send(own_address(), 0);
    task_wait(EV_LINK_CHANGE, ZCONF_ANNOUNCE_GAP);
    if (disturbed(link_seen)) return false;
    arp_send(own_address(), 0);
    return true;
}

} // namespace

bool zconf_running() {
    return g_running;
}

bool zconf_start() {
    if (task_find("ZConf") >= 0) return true; // the one there takes up conflicts and changes
    return task_create(zconf_task, ZCONF_STACK, 0, 0, "ZConf") >= 0;
}

void zconf_task(intptr_t, intptr_t) {
    wait_for_link();
    if (g_running) task_exit();
    uint32_t own = own_address();
    if (!g_params.ip_zconf || (own != 0 && !ip_is_linklocal(own))) {
        address_steps_run(AddressPhase::NothingToClaim);
        task_exit();
    }
    g_running = true;
    bool changed = false;
    if (own == 0) {
        next_candidate();
        ip_setaddr(g_params.ip_addr, 0, IP_BY_ZEROCONF);
        changed = true;
    }
    uint8_t attempts = 0;
    bool announced = false;
    ProbeResult result = ProbeResult::Free;
    while (!announced) {
        Ticks link_seen = g_last_link_change; // a later change sends us back to probing once
        result = probe(attempts, changed);
        if (result == ProbeResult::Superseded) {
            if (ip_is_linklocal(own_address())) break; // another link-local address: kept
            g_running = false; // a routable address came meanwhile: nothing left to claim
            task_exit();
        }
        if (changed) { // also after 255 attempts: the interface gets the candidate kept
            ip_setaddr(g_params.ip_addr, 1, IP_BY_ZEROCONF);
            changed = false;
        }
        if (result != ProbeResult::Free) break;
        announced = announce(link_seen);
    }
    g_running = false;
    zconf_state = 0;
    zconf_set_route();
    if (announced) address_steps_run(AddressPhase::LinkLocalClaim);
    task_exit();
}
