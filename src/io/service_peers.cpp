// The per-address rule of the stream services.
#include "io/service_peers.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t IPV6_PREFIX_BYTES = 8; // a /64: the part of an address one site is given
} // namespace

in6_addr service_peer_address(const sockaddr_storage& peer) {
    in6_addr address{};
    if (peer.ss_family == AF_INET6) {
        address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        // IPv4-mapped addresses stay whole: their first eight bytes are all zero, so cutting them
        // to the prefix would make one client of all IPv4 peers.
        if (!IN6_IS_ADDR_V4MAPPED(&address))
            memset(address.s6_addr + IPV6_PREFIX_BYTES, 0, sizeof address - IPV6_PREFIX_BYTES);
    } else if (peer.ss_family == AF_INET) {
        address.s6_addr[10] = 0xFF;
        address.s6_addr[11] = 0xFF;
        memcpy(address.s6_addr + 12, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
    }
    return address;
}

long service_peer_held(ServiceRecord* rec, const in6_addr& address,
                       bool (*alive)(int task, const ServiceRecord* rec)) {
    auto& holds = rec->peer_holds;
    // Holds whose task is gone are dropped at each count, so the count may change the record's
    // list.
    holds.erase(std::remove_if(holds.begin(), holds.end(),
                               [&](const PeerHold& h) { return !alive(h.task, rec); }),
                holds.end());
    return std::count_if(holds.begin(), holds.end(), [&](const PeerHold& h) {
        return memcmp(&h.address, &address, sizeof address) == 0;
    });
}

bool service_peer_admitted(ServiceRecord* rec, const in6_addr& address,
                           bool (*alive)(int task, const ServiceRecord* rec)) {
    if (rec->peer_limit <= 0) return true;
    long held = service_peer_held(rec, address, alive);
    // Without a task limit this equals peer_limit, so the second test below adds nothing.
    int free_tasks = rec->limit < 0 ? rec->peer_limit : rec->limit - rec->running;
    // With limit 8, peer_limit 8 and no other clients, an address holding 3 tasks sees 5 free and
    // gets a fourth; at 4 held and 4 free it is refused. A second address then stops at 2 held, 2
    // free.
    return held < rec->peer_limit && held < free_tasks;
}

void service_peer_hold(ServiceRecord* rec, int task, const in6_addr& address) {
    if (rec->peer_limit <= 0) return;
    // One entry per task id, so a reused id never counts for two addresses.
    for (PeerHold& h : rec->peer_holds) {
        if (h.task == task) {
            h.address = address;
            return;
        }
    }
    rec->peer_holds.push_back(PeerHold{task, address});
}
