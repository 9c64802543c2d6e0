// Kernel rules of the access filter, IPv4: table "filter", chain "INPUT", through libiptc.
#include "net/ipconfig/ipconfig.h"
#include "net/ipconfig/ipfilter_rules.h"

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libiptc/libiptc.h>
#include <linux/netfilter/xt_tcpudp.h>
#include <netinet/in.h>

#include "core/params/params.h"

namespace {

constexpr const char* TABLE = "filter";
constexpr const char* CHAIN = "INPUT";

// A rule: the entry, an optional tcp match and a standard target, in one block.
struct Rule4 {
    alignas(8) unsigned char bytes[512] = {};
    ipt_entry* entry() { return reinterpret_cast<ipt_entry*>(bytes); }
};

void build(Rule4* rule, const FilterRule& spec) {
    ipt_entry* e = rule->entry();
    size_t offset = sizeof(ipt_entry);
    e->ip.src.s_addr = spec.source;
    e->ip.smsk.s_addr = spec.source_mask;
    if (spec.in_interface) {
        size_t n = strlen(spec.in_interface);
        memcpy(e->ip.iniface, spec.in_interface, n);
        memset(e->ip.iniface_mask, 0xFF, n + 1);
    }
    if (spec.tcp_syn_only) {
        e->ip.proto = IPPROTO_TCP;
        auto* match = reinterpret_cast<xt_entry_match*>(rule->bytes + offset);
        size_t size = XT_ALIGN(sizeof(xt_entry_match)) + XT_ALIGN(sizeof(xt_tcp));
        match->u.match_size = static_cast<uint16_t>(size);
        strcpy(match->u.user.name, "tcp");
        auto* tcp = reinterpret_cast<xt_tcp*>(match->data);
        tcp->spts[1] = tcp->dpts[1] = 0xFFFF;
        tcp->flg_mask = FILTER_TCP_FLAGS_MASK;
        tcp->flg_cmp = FILTER_TCP_SYN;
        offset += size;
    }
    e->target_offset = static_cast<uint16_t>(offset);
    auto* target = reinterpret_cast<xt_standard_target*>(rule->bytes + offset);
    target->target.u.target_size = XT_ALIGN(sizeof(xt_standard_target));
    strcpy(target->target.u.user.name, spec.accept ? "ACCEPT" : "DROP");
    e->next_offset = static_cast<uint16_t>(offset + XT_ALIGN(sizeof(xt_standard_target)));
}

// Appends the rules and commits; 1 on success.
int append_and_commit(const FilterRule* rules, int count) {
    xtc_handle* h = iptc_init(TABLE);
    if (!h) {
        fprintf(stderr, "ipfilter: iptc_init: %s\n", iptc_strerror(errno));
        return 0;
    }
    int ok = 1;
    for (int i = 0; i < count && ok; ++i) {
        Rule4 rule;
        build(&rule, rules[i]);
        ok = iptc_append_entry(CHAIN, rule.entry(), h);
    }
    if (ok) ok = iptc_commit(h);
    if (!ok) fprintf(stderr, "ipfilter: %s\n", iptc_strerror(errno));
    iptc_free(h);
    return ok;
}

} // namespace

int ipfilter4_flush() {
    xtc_handle* h = iptc_init(TABLE);
    if (!h) {
        fprintf(stderr, "ipfilter: iptc_init: %s\n", iptc_strerror(errno));
        return 0;
    }
    int ok = iptc_flush_entries(CHAIN, h) && iptc_commit(h);
    if (!ok) fprintf(stderr, "ipfilter: %s\n", iptc_strerror(errno));
    iptc_free(h);
    return ok;
}

int ipfilter4_append(const FilterRule* rules, int count) {
    return append_and_commit(rules, count);
}
