// The templates a rule refers to and the checks the writers share.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/ipsec/ipsec_internal.h"

// Turns the template numbers stored in a rule into pointers and answers what the file writers ask
// about them. Numbers count from 1, so rule 1 reads ipsec_rule[0], and a number outside its range
// leaves a null pointer that callers must test. The pointers lead into the record passed in, which
// has to outlive the view.
RuleView rule_view(const ParamRecord& p, int rule) {
    RuleView v{};
    if (rule < 1 || rule > IPSEC_RULES) return v;
    v.rule = &p.ipsec_rule[rule - 1];
    int a = v.rule->iaddr_tmpl, s = v.rule->iserv_tmpl, t = v.rule->ipsec_tmpl;
    if (a >= 1 && a <= IPSEC_ADDRESS_TEMPLATES) v.address = &p.iaddr_tmpl[a - 1];
    if (s >= 1 && s <= IPSEC_TEMPLATES) v.services = &p.iserv_tmpl[s - 1];
    if (t >= 1 && t <= IPSEC_TEMPLATES) v.sa = &p.ipsec_tmpl[t - 1];
    if (v.sa && v.sa->key_exchange >= 1 && v.sa->key_exchange <= IPSEC_TEMPLATES)
        v.key_exchange = &p.ipsec_key_exchange[v.sa->key_exchange - 1];
    return v;
}

bool ipsec_rule_complete(const ParamRecord& p, int rule) {
    RuleView v = rule_view(p, rule);
    if (!v.rule || !v.rule->enabled) return false;
    if (!v.address || !v.services) return false;
    return v.rule->action != 2 || v.sa;
}

bool names_host(const char* text, IpFamily family) {
    const char* slash = strchr(text, '/');
    if (!slash) return true;
    return atoi(slash + 1) >= (family == IpFamily::V4 ? 32 : 64);
}

const char* rule_remote(const RuleView& view, IpFamily family) {
    if (!view.address) return nullptr;
    const char* remote =
        family == IpFamily::V4 ? view.address->ip_remote : view.address->ip6_remote;
    if (!remote || !*remote) return nullptr;
    int prefix = 0;
    bool valid = family == IpFamily::V4 ? ipsec_ipv4_remote_valid(remote, &prefix)
                                        : ipsec_ipv6_valid(remote, &prefix);
    return valid ? remote : nullptr;
}

bool lifetime_given(const char* text) {
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    // strtoull saturates on overflow, so an overlong run of digits still counts as given.
    return strtoull(text, nullptr, 10) >= 600;
}

void append(std::string& out, const char* format, ...) {
    char piece[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so a 600-byte piece is cut to 511 bytes.
    if (n > 0) out.append(piece, static_cast<size_t>(n) < sizeof piece ? n : sizeof piece - 1);
}
