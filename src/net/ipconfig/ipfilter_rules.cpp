// The parts of a kernel filter rule that IPv4 and IPv6 entries share.
#include "net/ipconfig/ipfilter_rules.h"

#include <cstring>
#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_tcpudp.h>

// Fills in what IPv4 and IPv6 entries lay out alike: the input interface and, behind the entry,
// the optional tcp match and the target. Fields left at zero are not written, so the caller must
// pass a zeroed block.
void filter_rule_iniface(char* iniface, unsigned char* iniface_mask, const char* name) {
    if (!name) return;
    size_t n = strlen(name);
    memcpy(iniface, name, n);
    // The mask also covers the terminating zero: "lo" is compared over three bytes, so a longer
    // name beginning with it does not match.
    memset(iniface_mask, 0xFF, n + 1);
}

FilterRuleTail filter_rule_tail(unsigned char* bytes, size_t offset, const FilterRule& rule) {
    if (rule.tcp_syn_only) {
        auto* match = reinterpret_cast<xt_entry_match*>(bytes + offset);
        size_t size = XT_ALIGN(sizeof(xt_entry_match)) + XT_ALIGN(sizeof(xt_tcp));
        match->u.match_size = static_cast<uint16_t>(size);
        strcpy(match->u.user.name, "tcp");
        auto* tcp = reinterpret_cast<xt_tcp*>(match->data);
        // Both port ranges become 0 to 65535, any port; a zero upper end would match port 0 alone.
        tcp->spts[1] = tcp->dpts[1] = 0xFFFF;
        tcp->flg_mask = FILTER_TCP_FLAGS_MASK;
        tcp->flg_cmp = FILTER_TCP_SYN;
        offset += size;
    }
    auto* target = reinterpret_cast<xt_standard_target*>(bytes + offset);
    target->target.u.target_size = XT_ALIGN(sizeof(xt_standard_target));
    strcpy(target->target.u.user.name, rule.accept ? "ACCEPT" : "DROP");
    return {static_cast<uint16_t>(offset),
            static_cast<uint16_t>(offset + XT_ALIGN(sizeof(xt_standard_target)))};
}
