// The DHCP state machine: one state per dhcp_step, all waits through the client's ops.
#include "net/dhcp/dhcp.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "net/ipconfig/ipconfig.h"

namespace {

constexpr int32_t MAX_WAIT = 1000000000; // ticks; longer waits are made in parts

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

bool dhcp_on() {
    return ip_settings().leased;
}

// Waits for an accepted reply until `deadline`; 1 with the reply, 0 when none came.
int receive_until(DhcpClient& c, DhcpReply* reply, Ticks deadline) {
    for (;;) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0 || c.stopping) return 0;
        if (dhcp_receive(c, reply, left > MAX_WAIT ? MAX_WAIT : static_cast<int32_t>(left)))
            return 1;
    }
}

Ticks after_seconds(uint32_t seconds) {
    return clock_ticks() + Ticks(seconds) * TICKS_PER_SECOND;
}

// Nothing goes out once the daemon stops.
void send(DhcpClient& c, uint32_t destination) {
    if (!c.stopping) c.ops->send(c, destination);
}

void send_broadcast(DhcpClient& c) {
    send(c, 0);
}

void lose_lease(DhcpClient& c) {
    dhcp_zeroconf_fallback(c, IP_BY_DHCP);
    c.state = DHCP_DISCOVER;
}

void step_rebooting(DhcpClient& c) {
    DhcpReply r;
    if (!receive_until(c, &r, clock_ticks() + DHCP_REPLY_WAIT)) return lose_lease(c);
    if (r.message_type == DHCPACK) {
        dhcp_options_take(c, r);
        if (dhcp_on()) dhcp_apply(c, IP_BY_DHCP);
        c.state = DHCP_BOUND;
    } else if (r.message_type == DHCPNAK) {
        lose_lease(c);
    }
}

void step_selecting(DhcpClient& c) {
    Ticks deadline = clock_ticks() + DHCP_REPLY_WAIT;
    DhcpReply r;
    while (receive_until(c, &r, deadline)) {
        if (r.message_type != DHCPOFFER || r.yiaddr == 0) continue;
        dhcp_options_take(c, r);
        dhcp_build_request(c, true, false);
        send_broadcast(c);
        c.state = DHCP_REQUESTING;
        return;
    }
    c.state = DHCP_STOPPED;
}

// After a DECLINE the next DISCOVER waits: a server that offers the same address again would
// otherwise be asked thousands of times a minute. The address is reported once.
void decline_pause(DhcpClient& c) {
    if (c.declined != c.offered) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &c.offered, text, sizeof text);
        printf("dhcp: %s is in use by another host, declined\n", text);
        c.declined = c.offered;
    }
    // Part of the current tick has passed already: one tick more makes ten whole seconds.
    Ticks deadline = clock_ticks() + DHCP_DECLINE_WAIT + 1;
    for (Ticks left = DHCP_DECLINE_WAIT + 1; left > 0 && !c.stopping;
         left = deadline - clock_ticks())
        if (c.ops->wait_link(c, static_cast<int32_t>(left))) break;
    c.state = DHCP_DISCOVER;
}

void step_requesting(DhcpClient& c) {
    Ticks deadline = clock_ticks() + DHCP_REPLY_WAIT;
    DhcpReply r;
    while (receive_until(c, &r, deadline)) {
        if (r.message_type == DHCPNAK) break;
        if (r.message_type != DHCPACK) continue;
        dhcp_options_take(c, r);
        if (c.ops->address_in_use && c.ops->address_in_use(c, c.offered)) {
            dhcp_build_decline(c);
            send_broadcast(c);
            return decline_pause(c);
        }
        if (dhcp_on()) dhcp_apply(c, IP_BY_DHCP);
        c.state = DHCP_BOUND;
        return;
    }
    c.state = DHCP_DISCOVER;
}

void step_bound(DhcpClient& c) {
    // No lease time (or an infinite one): only a link change ends the lease.
    int changed = c.t1 == 0 ? c.ops->wait_link(c, 0) : 0;
    if (c.t1 != 0) {
        Ticks deadline = after_seconds(c.t1);
        for (;;) {
            Ticks left = deadline - clock_ticks();
            if (left <= 0 || c.stopping) break;
            if ((changed = c.ops->wait_link(c, left > MAX_WAIT ? MAX_WAIT : int32_t(left)))) break;
        }
    }
    if (changed || c.stopping) {
        c.state = DHCP_DISCOVER;
        return;
    }
    c.start = clock_ticks();
    dhcp_build_request(c, false, true);
    send(c, c.server);
    c.state = DHCP_RENEWING;
}

// A reply that extends the lease: take it, apply it and wait for the next T1.
void extend(DhcpClient& c, const DhcpReply& r) {
    dhcp_options_take(c, r);
    dhcp_apply(c, IP_BY_DHCP);
    c.state = DHCP_BOUND;
}

void step_renewing(DhcpClient& c) {
    Ticks deadline = after_seconds(c.t2 - c.t1);
    DhcpReply r;
    while (receive_until(c, &r, deadline)) {
        // The address was changed by someone else meanwhile: this lease is no longer ours.
        if (load32(ip_settings().address) != c.offered) {
            c.state = DHCP_STOPPED;
            return;
        }
        if (r.message_type == DHCPACK) return extend(c, r);
        if (r.message_type == DHCPNAK) return lose_lease(c);
    }
    dhcp_build_request(c, false, false);
    send_broadcast(c);
    c.state = DHCP_REBINDING;
}

void step_rebinding(DhcpClient& c) {
    Ticks deadline = after_seconds(c.lease - c.t2);
    DhcpReply r;
    while (receive_until(c, &r, deadline)) {
        if (r.message_type == DHCPACK) return extend(c, r);
        if (r.message_type == DHCPNAK) return lose_lease(c);
    }
    lose_lease(c); // the lease ran out
}

} // namespace

void dhcp_client_init(DhcpClient& c, const uint8_t mac[6], const DhcpOps* ops) {
    void* io = c.io;
    c = DhcpClient{};
    c.io = io;
    memcpy(c.mac, mac, 6);
    c.ops = ops;
    c.state = DHCP_DISCOVER;
    c.start = clock_ticks();
}

int dhcp_receive(DhcpClient& c, DhcpReply* reply, int32_t timeout) {
    Ticks deadline = clock_ticks() + timeout;
    uint8_t* buffer = c.rx;
    for (;;) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0 || c.stopping) return 0;
        int n = c.ops->receive(c, buffer, sizeof c.rx, static_cast<int32_t>(left));
        if (n < 0) return 0;
        if (!dhcp_reply_parse(buffer, static_cast<size_t>(n), reply)) continue;
        if (reply->has_cookie && reply->op == 2 && reply->xid == c.xid &&
            memcmp(reply->chaddr, c.mac, 6) == 0) {
            c.reply_type = reply->message_type;
            return 1;
        }
    }
}

void dhcp_step(DhcpClient& c) {
    task_set_ptype(0x100000, 0x1457);
    if (c.stopping) {
        c.state = DHCP_STOPPED;
        return;
    }
    switch (c.state) {
    case DHCP_INIT_REBOOT:
        dhcp_build_request(c, false, false);
        send_broadcast(c);
        c.state = DHCP_REBOOTING;
        break;
    case DHCP_REBOOTING:
        step_rebooting(c);
        break;
    case DHCP_DISCOVER:
        dhcp_build_discover(c);
        send_broadcast(c);
        c.state = DHCP_SELECTING;
        break;
    case DHCP_SELECTING:
        step_selecting(c);
        break;
    case DHCP_REQUESTING:
        step_requesting(c);
        break;
    case DHCP_BOUND:
        step_bound(c);
        break;
    case DHCP_RENEWING:
        step_renewing(c);
        break;
    case DHCP_REBINDING:
        step_rebinding(c);
        break;
    default:
        c.state = DHCP_STOPPED;
        break;
    }
}

int bootp_round(DhcpClient& c) {
    task_set_ptype(0x4000, 0x1457);
    bootp_build_request(c);
    send_broadcast(c);
    DhcpReply reply;
    if (dhcp_receive(c, &reply, DHCP_REPLY_WAIT) && reply.message_type == DHCP_NONE) {
        dhcp_options_take(c, reply);
        dhcp_apply(c, IP_BY_BOOTP);
        return 1;
    }
    dhcp_zeroconf_fallback(c, IP_BY_BOOTP);
    return 0;
}
