// What a reply changes: the client's lease values, the parameters a server may provide, and
// the address configuration of the interface (or the link-local address when a lease is lost).
#include "net/dhcp/dhcp.h"

#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"
#include "net/dns/dns.h"
#include "net/ipconfig/ipconfig.h"
#include "net/time/sntp.h"
#include "params/params.h"

EventList g_dhcp_reply_taken;

namespace {

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

// The four bytes of an address the client keeps in network order.
struct AddressBytes {
    uint8_t bytes[4];
    explicit AddressBytes(uint32_t address) { memcpy(bytes, &address, 4); }
};

// The values of a reply that their owners store.
void store_server_values(const DhcpReply& r) {
    if (r.has_time_offset) sntp_offer_time_offset(r.time_offset);
    if (r.dns[0]) dns_store_server(0, AddressBytes(r.dns[0]).bytes);
    if (r.dns[1]) dns_store_server(1, AddressBytes(r.dns[1]).bytes);
    // Names from the server are outside input: only plain host and domain names are kept.
    if (dhcp_name_acceptable(r.host_name)) params_store_sys_name(r.host_name);
    if (dhcp_name_acceptable(r.domain)) dns_store_domain(r.domain);
    if (r.ntp_server) sntp_offer_server(AddressBytes(r.ntp_server).bytes);
}

} // namespace

void dhcp_options_take(DhcpClient& c, const DhcpReply& r) {
    if (r.yiaddr) c.offered = r.yiaddr;
    c.server = r.server_id ? r.server_id : r.siaddr;
    if (r.giaddr) c.relay = r.giaddr;
    c.netmask = r.netmask;
    c.router = r.router;
    LeaseTimes t = dhcp_lease_times(r);
    c.lease = t.lease;
    c.t1 = t.t1;
    c.t2 = t.t2;
    c.reply_type = r.message_type;
    c.domain[0] = 0;
    if (dhcp_name_acceptable(r.host_name))
        snprintf(c.host_name, sizeof c.host_name, "%s", r.host_name);
    if (dhcp_name_acceptable(r.domain)) snprintf(c.domain, sizeof c.domain, "%s", r.domain);
    store_server_values(r);
    event_fire(g_dhcp_reply_taken, reinterpret_cast<intptr_t>(&r));
}

void dhcp_apply(DhcpClient& c, int set_by) {
    if (c.offered != 0 && c.offered != load32(ip_settings().address)) {
        c.ops->set_address(c.offered, 0, set_by);
        ip_store_last_lease(AddressBytes(c.offered).bytes);
        task_broadcast(EV_ADDR_LEASED);
    }
    if (c.netmask) c.ops->set_mask(c.netmask);
    if (c.router) c.ops->set_gate(c.router);
    if (ip_settings().set_by != set_by) ip_store_set_by(set_by);
}

void dhcp_zeroconf_fallback(DhcpClient& c, int set_by) {
    if (ip_settings().set_by != set_by) return; // the current address is not the lease's
    if (c.stopping) return;                     // the daemon stops: the address stays as it is
    c.router = 0;
    c.offered = 0;
    c.ops->zeroconf(c);
}
