// The texts of "/var/racoon.conf" and "/etc/psk.txt": one remote block per remote host of a
// rule that requires IPsec, one "anonymous" block for networks and any host, and the
// phase-2 sections per service.
#include <cstring>

#include "net/ipsec/ipsec_internal.h"

namespace {

// Builds two texts in one walk over the rules: the key daemon's configuration and the list of
// pre-shared keys. racoon_conf_text picks the rules that negotiate keys and passes them, one
// address family at a time, to rule_family, which decides between a block for an address and the
// anonymous one. remote_block writes the phase-1 part and then the phase-2 sections. One flag,
// shared by both families and all rules, keeps the anonymous block from being written twice, so
// the first rule that needs it sets its contents.
constexpr const char* PSK_PATH = "/etc/psk.txt";
constexpr const char* CERT_PATH = "/flash";

// An index outside the table, or one whose entry is the empty text, yields the entry at fallback.
// The fallback itself is not checked and must be valid: a dh_group of -1 with fallback 2 gives
// IPSEC_DH_GROUPS[2].
template <size_t N> const char* name_of(const char* const (&table)[N], int index, int fallback) {
    return table[index >= 0 && index < static_cast<int>(N) && table[index][0] ? index : fallback];
}

// Writes the body and the closing brace of a sainfo section; the caller must already have written
// its opening line. A group outside 1 to 8 or a lifetime that is not given leaves its line out.
void phase2_lines(std::string& out, const IpsecKeyExchange& k) {
    if (k.pfs_group >= 1 && k.pfs_group <= 8)
        append(out, "        pfs_group %s;\n", IPSEC_DH_GROUPS[k.pfs_group]);
    if (lifetime_given(k.lifetime_ph2))
        append(out, "        lifetime time %s sec;\n", k.lifetime_ph2);
    append(out, "        encryption_algorithm %s;\n",
           k.encryption_algo_ph2 ? k.encryption_algo_ph2 : "");
    append(out, "        authentication_algorithm %s;\n", k.auth_algo_ph2 ? k.auth_algo_ph2 : "");
    out += "        compression_algorithm deflate;\n}\n\n";
}

struct BlockInput {
    const ParamRecord& p;
    const RuleView& v;
    const char* local;  // the device's address in the family
    const char* remote; // the template's remote text, with its "/len"
};

void sainfo_sections(std::string& out, const BlockInput& in) {
    for_each_service(in.p, in.v.services->services, [&](const IpsecService& row, int port) {
        if (strcmp(row.name, "Socketprinting") == 0) {
            append(out, "sainfo address %s [%d] 6 address %s 6 {\n", in.local, port, in.remote);
        } else {
            // Port 0 and protocol 0 mean no restriction: the port is left out and the protocol
            // becomes any. With port 631 and protocol 6 the line reads sainfo address LOCAL[631] 6
            // address REMOTE 6 {.
            std::string s;
            append(s, "sainfo address %s", in.local);
            if (port) append(s, "[%d]", port);
            if (row.protocol)
                append(s, " %d address %s %d {\n", row.protocol, in.remote, row.protocol);
            else
                append(s, " any address %s any {\n", in.remote);
            out += s;
        }
        phase2_lines(out, *in.v.key_exchange);
    });
}

void remote_block(std::string& out, const BlockInput& in, const char* name) {
    const IpsecTmpl& t = *in.v.sa;
    const IpsecKeyExchange& k = *in.v.key_exchange;
    bool anonymous = strcmp(name, "anonymous") == 0;
    if (t.certificate)
        append(out, "path certificate \"%s\";\n\n", CERT_PATH);
    else
        append(out, "path pre_shared_key \"%s\";\n\n", PSK_PATH);
    append(out, "remote %s {\n", name);
    append(out, "        exchange_mode %s;\n", k.modes ? k.modes : "");
    if (anonymous) out += "        generate_policy on;\n        passive on;\n";
    if (lifetime_given(k.lifetime_ph1))
        append(out, "        lifetime time %s sec;\n", k.lifetime_ph1);
    if (t.certificate) {
        out += "        certificate_type x509 \"cert_srv.pem\" \"cert_pkey.pem\";\n";
        append(out, "        verify_cert %s;\n", t.verify ? "on" : "off");
        out += "        my_identifier asn1dn;\n        peers_identifier asn1dn;\n";
    }
    out += "        proposal {\n";
    append(out, "                encryption_algorithm %s;\n",
           name_of(IPSEC_PH1_ENCRYPTION, k.encryption_algo_ph1, 1));
    append(out, "                hash_algorithm %s;\n",
           name_of(IPSEC_PH1_HASH, k.hash_algo_ph1, 1));
    append(out, "                authentication_method %s;\n",
           t.certificate ? "rsasig" : "pre_shared_key");
    append(out, "                dh_group %s;\n", name_of(IPSEC_DH_GROUPS, k.dh_group, 2));
    out += "        }\n}\n\n";
    // Anonymous peers share one phase-2 section, as their address is not known beforehand; a named
    // remote gets a section per service and port.
    if (anonymous) {
        out += "sainfo anonymous {\n";
        phase2_lines(out, k);
    } else {
        sainfo_sections(out, in);
    }
}

// One family of a rule: the anonymous block for a network (once), the host's block and key.
void rule_family(std::string& racoon, std::string& psk, const BlockInput& in, IpFamily family,
                 bool* anonymous_written) {
    const char* slash = strchr(in.remote, '/');
    if (slash && !names_host(in.remote, family) && !*anonymous_written) {
        remote_block(racoon, in, "anonymous");
        *anonymous_written = true;
    }
    // Cut at the slash, as the remote line and the key line take a bare address; the service
    // sections still use the full text from in.remote.
    std::string address(in.remote,
                        slash ? static_cast<size_t>(slash - in.remote) : strlen(in.remote));
    bool any = address == (family == IpFamily::V4 ? "0.0.0.0" : "::");
    if (!any) {
        remote_block(racoon, in, address.c_str());
        if (!in.v.sa->certificate)
            append(psk, "%s    %s\n", address.c_str(), in.v.sa->psk ? in.v.sa->psk : "");
    } else if (!*anonymous_written) {
        remote_block(racoon, in, "anonymous");
        *anonymous_written = true;
    }
}

} // namespace

void racoon_conf_text(const ParamRecord& p, const char* local, const char* path,
                      std::string* racoon, std::string* psk) {
    racoon->clear();
    psk->clear();
    append(*racoon, "# racoon configuration file %s\n\n", path);
    bool anonymous_written = false;
    for (int r = 1; r <= IPSEC_RULES; ++r) {
        if (!ipsec_rule_complete(p, r)) continue;
        RuleView v = rule_view(p, r);
        // Without a key-exchange template there is nothing to negotiate with: left out.
        if (v.rule->action != 2 || !v.key_exchange) continue;
        if (const char* remote = rule_remote(v, IpFamily::V4))
            rule_family(*racoon, *psk, BlockInput{p, v, local, remote}, IpFamily::V4,
                        &anonymous_written);
        const char* remote6 = rule_remote(v, IpFamily::V6);
        const char* local6 = v.address->ip6_local;
        int prefix = 0;
        // The IPv6 part needs a remote and a well-formed local address; without them the rule
        // keeps just its IPv4 part.
        if (remote6 && local6 && ipsec_ipv6_valid(local6, &prefix))
            rule_family(*racoon, *psk, BlockInput{p, v, local6, remote6}, IpFamily::V6,
                        &anonymous_written);
    }
}
