// The text of "/var/setkey.conf": the flush, the bypasses the switches ask for, the rules
// (host rules before network rules) and the default policies.
#include <cstring>

#include "net/ipsec/ipsec_internal.h"

namespace {

// Produces the whole policy file as one string: it empties the old state, then adds the bypasses,
// the rules and the defaults, in that order. setkey_conf_text calls rules_pass first for remotes
// that are hosts and then for networks, and rule_part writes the in and out policies of one
// address family. The second pass also reports in the suppress array, IPv4 at 0 and IPv6 at 1,
// which defaults a rule has taken over, so it must run before the defaults are written.
constexpr const char* ACTIONS[] = {"none", "discard", "ipsec"};

const char* action_text(int action) {
    return action >= 0 && action <= 2 ? ACTIONS[action] : ACTIONS[0];
}

void broadcast_pair(std::string& out, const char* local, int port) {
    append(out, "spdadd 255.255.255.255 %s[%d] 17 -P in none;\n", local, port);
    append(out, "spdadd %s[%d] 255.255.255.255 17 -P out none;\n", local, port);
}

void multicast_pairs(std::string& out, const char* local, int port) {
    for (const char* group : IPSEC_MULTICAST_GROUPS) {
        append(out, "spdadd %s %s[%d] 17 -P in none;\n", group, local, port);
        append(out, "spdadd %s[%d] %s 17 -P out none;\n", local, port, group);
    }
}

void bypasses(std::string& out, const ParamRecord& p, const char* local) {
    if (p.ipsec_dhcp) broadcast_pair(out, local, 67);
    if (p.ipsec_netbios) broadcast_pair(out, local, 137);
    if (p.ipsec_bonjour) multicast_pairs(out, local, 5353);
    if (p.ipsec_slp) multicast_pairs(out, local, 427);
}

// " [%d]" only for a port, " %d" or " any" for the protocol.
std::string port_text(int port) {
    std::string s;
    if (port) append(s, "[%d]", port);
    return s;
}
std::string protocol_text(int protocol) {
    std::string s;
    if (protocol)
        append(s, " %d", protocol);
    else
        s = " any";
    return s;
}

// One family's policies of a rule.
void rule_part(std::string& out, const ParamRecord& p, const RuleView& v, const char* remote,
               const char* local) {
    int action = v.rule->action;
    const char* a = action_text(action);
    std::string s;
    // The ipsec action alone carries a protocol list. With AH on, port 631 and protocol 6 the
    // inbound line is spdadd REMOTE LOCAL[631] 6 -P in ipsec esp/transport//require
    // ah/transport//require;
    if (action == 2) {
        s = " esp/transport//require";
        if (v.key_exchange && v.key_exchange->with_ah) s += " ah/transport//require";
    }
    bool all = false;
    for_each_service(p, v.services->services, [&](const IpsecService& row, int port) {
        if (strcmp(row.name, "Socketprinting") == 0) {
            append(out, "spdadd %s %s[%d] 6 -P in %s%s;\n", remote, local, port, a, s.c_str());
            append(out, "spdadd %s[%d] %s 6 -P out %s%s;\n", local, port, remote, a, s.c_str());
            return;
        }
        if (strcmp(row.name, "ALL") == 0) all = true;
        std::string pt = port_text(port), pr = protocol_text(row.protocol);
        append(out, "spdadd %s %s%s%s -P in %s%s;\n", remote, local, pt.c_str(), pr.c_str(), a,
               s.c_str());
        append(out, "spdadd %s%s %s%s -P out %s%s;\n", local, pt.c_str(), remote, pr.c_str(), a,
               s.c_str());
    });
    // The lines below are exceptions to a discard default; under another default, or when the ALL
    // service already covers the remote, they are not needed.
    if (p.ipsec_def_action != 1 || all) return;
    // With the FTP switch on, a remote whose rule does not discard gets a bypass for any protocol;
    // otherwise the bypass is limited to TCP port 443, for discard rules too.
    if (p.ipsec_ftp && action != 1) {
        append(out, "spdadd %s %s any -P in none;\n", remote, local);
        append(out, "spdadd %s %s any -P out none;\n", local, remote);
    } else {
        append(out, "spdadd %s %s[443] 6 -P in none;\n", remote, local);
        append(out, "spdadd %s[443] %s 6 -P out none;\n", local, remote);
    }
}

// The IPv6 local address of a rule, when set and well formed.
const char* local6(const RuleView& v) {
    const char* local = v.address->ip6_local;
    int prefix = 0;
    // Null and empty text both give nullptr, so callers can use the result as the test and as the
    // argument.
    return local && *local && ipsec_ipv6_valid(local, &prefix) ? local : nullptr;
}

// One pass over the rules: host remotes (first pass) or network remotes (second pass).
void rules_pass(std::string& out, const ParamRecord& p, const char* local, bool hosts,
                bool suppress[2]) {
    for (int r = 1; r <= IPSEC_RULES; ++r) {
        if (!ipsec_rule_complete(p, r)) continue;
        RuleView v = rule_view(p, r);
        const char* remote4 = rule_remote(v, IpFamily::V4);
        const char* remote6 = rule_remote(v, IpFamily::V6);
        // A remote matches in exactly one of the two passes. A rule with an IPv4 host and an IPv6
        // network is therefore written in two parts, the IPv4 one first.
        if (remote4 && names_host(remote4, IpFamily::V4) == hosts)
            rule_part(out, p, v, remote4, local);
        if (remote6 && local6(v) && names_host(remote6, IpFamily::V6) == hosts)
            rule_part(out, p, v, remote6, local6(v));
        // The marks are set in the network pass alone, and for rules with iserv_tmpl 1; a remote
        // that spans the whole family then stands in for its default.
        if (hosts || v.rule->iserv_tmpl != 1) continue;
        if (remote4 && strcmp(remote4, "0.0.0.0/0") == 0) suppress[0] = true;
        if (remote6 && strcmp(remote6, "::/0") == 0) suppress[1] = true;
    }
}

} // namespace

std::string setkey_conf_text(const ParamRecord& p, const char* local, const char* path) {
    std::string out;
    append(out, "# setkey configuration file %s\n\n", path);
    // The flush lines come first, so loading the text replaces what an earlier load left instead
    // of adding to it.
    out += "# Flush the SAD and SPD\nflush;\nspdflush;\n\n";
    bypasses(out, p, local);
    bool suppress[2] = {false, false};
    rules_pass(out, p, local, true, suppress);
    rules_pass(out, p, local, false, suppress);
    const char* d = p.ipsec_def_action == 1 ? "discard" : "none";
    if (!suppress[0]) {
        append(out, "spdadd 0.0.0.0/0 0.0.0.0/0 any -P in %s;\n", d);
        append(out, "spdadd 0.0.0.0/0 0.0.0.0/0 any -P out %s;\n", d);
    }
    if (!suppress[1]) {
        append(out, "spdadd ::/0 ::/0 any -P in %s;\n", d);
        append(out, "spdadd ::/0 ::/0 any -P out %s;\n", d);
    }
    return out;
}
