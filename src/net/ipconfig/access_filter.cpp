// The access filter: sender entries from ip1_sender .. ip8_sender and the check of a peer.
#include "net/ipconfig/ipconfig.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

#include "io/dispatcher.h"
#include "io/resolver.h"
#include "io/socket.h"
#include "params/params.h"

namespace {

// Reads up to four dot-separated decimal numbers (0..255); returns how many, and whether
// the text ends with ".*" right after them. -1 when the text is not of that form.
int read_numbers(const char* text, uint8_t out[4], bool* wildcard) {
    int count = 0;
    const char* p = text;
    *wildcard = false;
    while (count < 4) {
        if (!isdigit(static_cast<unsigned char>(*p))) return -1;
        unsigned value = 0;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (++digits > 3 || value > 255) return -1;
        }
        out[count++] = static_cast<uint8_t>(value);
        if (*p == '\0') return count;
        if (*p != '.') return -1;
        ++p;
        if (*p == '*' && p[1] == '\0' && count < 4) {
            *wildcard = true;
            return count;
        }
    }
    return -1;
}

uint32_t prefix_mask(int octets) {
    return octets == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - 8 * octets));
}

bool g_names_loaded = false; // the entries were loaded once: names may be redone
int g_resolver[ACCESS_ENTRIES] = {-1, -1, -1, -1, -1, -1, -1, -1}; // task resolving the entry
constexpr int RESOLVE_STACK = 2048;

// Resolves the host name of one entry into its address (0.0.0.0 when it does not resolve)
// and, when the address changed while the services run, installs the kernel rules again.
void sender_resolve_task(intptr_t index, intptr_t) {
    IpSender& entry = g_params.ip[index];
    uint8_t resolved[4] = {0, 0, 0, 0};
    if (entry.sender && resolve_host_ipv4(entry.sender, resolved) != 0)
        memset(resolved, 0, sizeof resolved);
    bool changed = memcmp(entry.addr, resolved, 4) != 0;
    // The text may have changed meanwhile: only a host-name entry takes the address.
    if (changed && sender_parse(entry.sender).kind == SENDER_HOSTNAME) {
        memcpy(entry.addr, resolved, 4);
        if (net_dispatcher()->built) net_ip_filter_apply(1);
    }
    g_resolver[index] = -1;
    task_exit();
}

// A task already at it answers the change as well (it reads the text when it runs).
bool resolver_running(int index) {
    int id = g_resolver[index];
    const char* name = id >= 0 ? task_name(id) : nullptr;
    return name && strcmp(name, "ipno") == 0;
}

void resolve_entry(int index) {
    if (resolver_running(index)) return;
    g_resolver[index] = task_create(sender_resolve_task, RESOLVE_STACK, index, 0, "ipno");
}

// The names are looked up again when the own address or a name server changes.
void resolve_names_again() {
    if (!g_names_loaded) return;
    for (int i = 0; i < ACCESS_ENTRIES; ++i)
        if (sender_parse(g_params.ip[i].sender).kind == SENDER_HOSTNAME) resolve_entry(i);
}

void on_param_applied(intptr_t arg) {
    const auto* applied = reinterpret_cast<const ParamApplied*>(arg);
    if (!applied || !applied->name) return;
    if (strcmp(applied->name, "dns_primary") == 0 || strcmp(applied->name, "dns_secondary") == 0 ||
        strcmp(applied->name, "dns_domain") == 0 || strcmp(applied->name, "dns") == 0)
        resolve_names_again();
}

void listen_for_changes() {
    static Listener address;
    static Listener servers;
    address.notify = [](intptr_t) { resolve_names_again(); };
    servers.notify = on_param_applied;
    event_listen(g_ip_address_changed, &address);
    event_listen(g_param_applied, &servers);
}

} // namespace

SenderEntry sender_parse(const char* text) {
    SenderEntry e;
    if (!text || !*text) return e;
    if (text[0] == '*') {
        e.kind = SENDER_ANY;
        e.mask = 0;
        return e;
    }
    uint8_t n[4] = {};
    bool wildcard = false;
    int count = read_numbers(text, n, &wildcard);
    if (count == 4) {
        e.kind = SENDER_ADDRESS;
        memcpy(&e.address, n, 4);
    } else if (count >= 1 && wildcard) {
        e.kind = SENDER_PREFIX;
        memcpy(&e.address, n, 4); // octets past the count stay 0
        e.mask = prefix_mask(count);
    } else if (count >= 1) {
        e.kind = SENDER_NONE;
    } else {
        e.kind = SENDER_HOSTNAME;
    }
    return e;
}

void access_filter_load() {
    for (int i = 0; i < ACCESS_ENTRIES; ++i) {
        IpSender& entry = g_params.ip[i];
        SenderEntry parsed = sender_parse(entry.sender);
        if (parsed.kind == SENDER_EMPTY) {
            memset(entry.mask, 0xFF, 4); // address unchanged: the entry is not used
            continue;
        }
        memcpy(entry.addr, &parsed.address, 4);
        memcpy(entry.mask, &parsed.mask, 4);
        if (parsed.kind == SENDER_HOSTNAME) resolve_entry(i);
    }
    g_names_loaded = true;
    listen_for_changes();
}

int ip_peer_ipv4(const sockaddr* peer, uint32_t* address_out) {
    if (peer->sa_family == AF_INET) {
        *address_out = reinterpret_cast<const sockaddr_in*>(peer)->sin_addr.s_addr;
        return 1;
    }
    if (peer->sa_family != AF_INET6) return 0;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        memcpy(address_out, a.s6_addr + 12, 4);
        return 1;
    }
    if (IN6_IS_ADDR_V4COMPAT(&a)) { // ::a.b.c.d with a value of 2 or more
        memcpy(address_out, a.s6_addr + 12, 4);
        return 1;
    }
    return 0; // a native IPv6 peer carries no IPv4 address
}

int ip_access_allowed_addr(const sockaddr* peer) {
    uint32_t address = 0;
    bool has_ipv4 = ip_peer_ipv4(peer, &address);
    for (const IpSender& entry : g_params.ip) {
        SenderEntry parsed = sender_parse(entry.sender);
        if (parsed.kind == SENDER_EMPTY || parsed.kind == SENDER_NONE) continue;
        if (parsed.kind == SENDER_ANY) return 1;
        if (!has_ipv4) continue;
        if (parsed.kind == SENDER_HOSTNAME) { // the address resolved at bring-up, if any
            memcpy(&parsed.address, entry.addr, 4);
            if (parsed.address == 0) continue;
        }
        if ((address & parsed.mask) == parsed.address) return 1;
    }
    return 0;
}

int ip_sender_admitted(const sockaddr* peer) {
    for (const IpSender& entry : g_params.ip)
        if (entry.sender && entry.sender[0]) return ip_access_allowed_addr(peer);
    return 1;
}
