// The access filter's kernel rules: flush, the sender rules, and the drop of new TCP
// connections from everyone else (loopback and replies to own connections stay open).
#include "net/ipconfig/ipconfig.h"
#include "net/ipconfig/ipfilter_rules.h"

#include <cstring>

#include "params/params.h"

int ipfilter_sender_rules(FilterRule* out, int capacity) {
    int count = 0;
    for (const IpSender& entry : g_params.ip) {
        SenderEntry parsed = sender_parse(entry.sender);
        if (parsed.kind == SENDER_EMPTY || parsed.kind == SENDER_ANY) continue;
        if (count == capacity) break;
        if (parsed.kind == SENDER_HOSTNAME) memcpy(&parsed.address, entry.addr, 4); // resolved
        FilterRule& rule = out[count++];
        rule.source = parsed.address & parsed.mask;
        rule.source_mask = parsed.mask;
        rule.accept = true;
    }
    return count;
}

int ipfilter_flush() {
    int ok = ipfilter4_flush();
    ipfilter6_flush();
    return ok;
}

int ipfilter_drop_tcp() {
    // Loopback first, then new TCP connections are dropped: replies to the device's own
    // outgoing connections (SYN with ACK) and established streams pass.
    FilterRule rules[2];
    rules[0].in_interface = "lo";
    rules[1].tcp_syn_only = true;
    rules[1].accept = false;
    int ok = ipfilter4_append(rules, 2);
    ipfilter6_append(rules, 2);
    return ok;
}

int ipfilter_apply() {
    FilterRule rules[ACCESS_ENTRIES];
    int count = ipfilter_sender_rules(rules, ACCESS_ENTRIES);
    if (count == 0 || !ipfilter4_append(rules, count)) return 0;
    ipfilter_drop_tcp();
    return 1;
}

void ipfilter_update(int install) {
    ipfilter_flush();
    if (!install) return;
    const char* first = g_params.ip[0].sender;
    if (first && first[0] == '*') return;
    ipfilter_apply();
}
