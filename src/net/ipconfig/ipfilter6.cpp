// Kernel rules of the access filter, IPv6: native IPv6 senders match no entry, so while a
// sender list is active their new TCP connections are dropped as well.
#include "net/ipconfig/ipconfig.h"
#include "net/ipconfig/ipfilter_rules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
extern "C" {
#include <libiptc/libip6tc.h>
}
#include <linux/netfilter/xt_tcpudp.h>
#include <netinet/in.h>

namespace {

constexpr const char* TABLE = "filter";
constexpr const char* CHAIN = "INPUT";

struct Rule6 {
    alignas(8) unsigned char bytes[512] = {};
    ip6t_entry* entry() { return reinterpret_cast<ip6t_entry*>(bytes); }
};

void build(Rule6* rule, const FilterRule& spec) {
    ip6t_entry* e = rule->entry();
    filter_rule_iniface(e->ipv6.iniface, e->ipv6.iniface_mask, spec.in_interface);
    if (spec.tcp_syn_only) {
        e->ipv6.proto = IPPROTO_TCP;
        e->ipv6.flags |= IP6T_F_PROTO;
    }
    FilterRuleTail tail = filter_rule_tail(rule->bytes, sizeof(ip6t_entry), spec);
    e->target_offset = tail.target_offset;
    e->next_offset = tail.next_offset;
}

} // namespace

int ipfilter6_flush() {
    xtc_handle* h = ip6tc_init(TABLE);
    if (!h) return 0; // no IPv6 filter table: nothing to flush
    int ok = ip6tc_flush_entries(CHAIN, h) && ip6tc_commit(h);
    if (!ok) fprintf(stderr, "ipfilter6: %s\n", ip6tc_strerror(errno));
    ip6tc_free(h);
    return ok;
}

int ipfilter6_append(const FilterRule* rules, int count) {
    xtc_handle* h = ip6tc_init(TABLE);
    if (!h) {
        fprintf(stderr, "ipfilter6: ip6tc_init: %s\n", ip6tc_strerror(errno));
        return 0;
    }
    int ok = 1;
    for (int i = 0; i < count && ok; ++i) {
        if (rules[i].source_mask != 0) continue; // IPv4 sender entries have no IPv6 form
        Rule6 rule;
        build(&rule, rules[i]);
        ok = ip6tc_append_entry(CHAIN, rule.entry(), h);
    }
    if (ok) ok = ip6tc_commit(h);
    if (!ok) fprintf(stderr, "ipfilter6: %s\n", ip6tc_strerror(errno));
    ip6tc_free(h);
    return ok;
}
