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

#include "params/params.h"

namespace {

// Rules are built one by one in a zeroed block and appended to a copy of the table that libiptc
// holds in the process. Only the commit hands that copy to the kernel, so a failure before it
// leaves the rules in force as they were.
constexpr const char* TABLE = "filter";
constexpr const char* CHAIN = "INPUT";

// A rule: the entry, an optional tcp match and a standard target, in one block.
struct Rule4 {
    // Zeroed because a zero address mask or protocol matches anything: build fills in only what a
    // rule restricts. The block has to hold entry, match and target together.
    alignas(8) unsigned char bytes[512] = {};
    ipt_entry* entry() { return reinterpret_cast<ipt_entry*>(bytes); }
};

void build(Rule4* rule, const FilterRule& spec) {
    ipt_entry* e = rule->entry();
    e->ip.src.s_addr = spec.source;
    e->ip.smsk.s_addr = spec.source_mask;
    filter_rule_iniface(e->ip.iniface, e->ip.iniface_mask, spec.in_interface);
    if (spec.tcp_syn_only) e->ip.proto = IPPROTO_TCP;
    // The tail starts right behind the entry; without a tcp match target_offset is
    // sizeof(ipt_entry) itself.
    FilterRuleTail tail = filter_rule_tail(rule->bytes, sizeof(ipt_entry), spec);
    e->target_offset = tail.target_offset;
    e->next_offset = tail.next_offset;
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
    // Removes the chain's rules only; its policy stays as it is.
    int ok = iptc_flush_entries(CHAIN, h) && iptc_commit(h);
    if (!ok) fprintf(stderr, "ipfilter: %s\n", iptc_strerror(errno));
    iptc_free(h);
    return ok;
}

int ipfilter4_append(const FilterRule* rules, int count) {
    return append_and_commit(rules, count);
}
