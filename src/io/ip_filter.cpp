// The IP filters: the kernel's rules and the print-job admission of the access-filter layer.
#include "io/dispatcher.h"
#include "kernel/registry.h"

namespace {
Registry<IpFilter> g_ip_filters;
} // namespace

bool net_ip_filter_add(IpFilter* filter) {
    return g_ip_filters.add(filter);
}

void net_ip_filter_remove(IpFilter* filter) {
    g_ip_filters.remove(filter);
}

void net_ip_filter_apply(int install) {
    g_ip_filters.each([install](const IpFilter& filter) {
        // A filter may leave apply null, for instance when it only judges peers.
        if (filter.apply) filter.apply(install);
    });
}

bool net_sender_admitted(const Socket* socket) {
    if (!socket) return false;
    bool admitted = true;
    const sockaddr* peer = reinterpret_cast<const sockaddr*>(&socket->peer);
    g_ip_filters.each([&](const IpFilter& filter) {
        // The first refusal settles the answer: later filters are not asked. A filter without
        // admits leaves the answer as it stands.
        if (admitted && filter.admits) admitted = filter.admits(peer) != 0;
    });
    return admitted;
}
