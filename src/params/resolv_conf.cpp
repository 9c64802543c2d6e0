// "/var/resolv.conf" from the DNS parameters, and the validity of server host entries.
#include "params/params.h"
#include "base/ipv4_text.h"
#include "io/resolver.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool ipv4_zero(const uint8_t a[4]) {
    return (a[0] | a[1] | a[2] | a[3]) == 0;
}

// Builds the whole file from the current g_params. When the dns parameter is off the result is
// empty, and resolv_conf_update then writes an empty file, so earlier name servers do not linger.
std::string resolver_text() {
    std::string text;
    if (!g_params.dns) return text;
    char line[320];
    const char* domain = g_params.dns_domain ? g_params.dns_domain : "";
    // The domain is outside input: only a plain DNS name may reach the resolver's file.
    if (*domain && dns_name_valid(domain)) {
        // The longest name dns_name_valid accepts is 254 characters with its trailing dot, so this
        // line takes 7 + 254 + 1 bytes plus the terminator, 263 of the 320.
        snprintf(line, sizeof line, "domain %s\n", domain);
        text += line;
    }
    for (const uint8_t* a : {g_params.dns_primary, g_params.dns_secondary}) {
        if (ipv4_zero(a)) continue;
        snprintf(line, sizeof line, "nameserver %s\n", ipv4_text(a, 0));
        text += line;
    }
    return text;
}

} // namespace

bool dns_name_valid(const char* text) {
    size_t len = strlen(text);
    // A length of 254 passes here only so that a trailing dot can come off; the second check holds
    // the rest to 253. A lone "." shrinks to length 0 and fails there.
    if (len == 0 || len > 253 + 1) return false;
    if (text[len - 1] == '.') --len; // a trailing dot (fully qualified) is allowed
    if (len == 0 || len > 253) return false;
    size_t label = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '.') {
            // A zero label means a leading dot or two in a row, as in "a..b". Testing it first
            // also keeps text[i - 1] from being read at i = 0.
            if (label == 0 || text[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!isalnum(c) && c != '-') return false;
        if (c == '-' && label == 0) return false;
        if (++label > 63) return false;
    }
    return label > 0 && text[len - 1] != '-';
}

// The name only selects whether to rebuild; the values come from g_params, so a new value must be
// stored there before this call.
void resolv_conf_update(const char* name) {
    if (!name || strncmp(name, "dns", 3) != 0) return;
    std::string path = sys_path("/var/resolv.conf");
    std::string old = sys_path("/var/resolv.conf.old");
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = resolver_text();
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The data is flushed before the rename, so that a crash cannot leave the final name on a file
    // whose contents never reached the disk.
    ok = (fsync(fd) == 0) && ok;
    close(fd);
    if (!ok) {
        unlink(tmp.c_str());
        return;
    }
    // Keep the previous file as ".old"; the new one replaces it in one step.
    unlink(old.c_str());
    // The hard link leaves path in place until the rename, so a reader finds either the old file
    // or the new one. link refuses an existing target, hence the unlink before it.
    if (link(path.c_str(), old.c_str()) != 0) { /* no previous file */
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

int host_entry_valid(const char* host) {
    if (!host || !*host) return 0;
    uint8_t v4[4] = {0, 0, 0, 0};
    bool is_v6 = false;
    if (resolve_host(host, v4, &is_v6) != 0) return 0;
    // An IPv6 result counts on its flag alone, as v4 may still hold its initial zeros.
    return (is_v6 || !ipv4_zero(v4)) ? 1 : 0;
}

// The returned record is static and shared by all callers, who must not free it. Its name borrows
// the parameter's text, so ask again after a parameter change.
HostAddr* params_host_addr(const char* name) {
    struct Row {
        const char* name;
        char** text;
        HostAddr record;
    };
    static Row rows[] = {
        {"sntp_server", &g_params.sntp_server, {}},   {"nf_smtp_srv", &g_params.nf_smtp_srv, {}},
        {"nf_pop3_srv", &g_params.nf_pop3_srv, {}},   {"nf_trap_ip1", &g_params.nf_trap_ip1, {}},
        {"nf_trap_ip2", &g_params.nf_trap_ip2, {}},   {"monitor_host", &g_params.monitor_host, {}},
    };
    if (!name) return nullptr;
    for (Row& row : rows) {
        if (strcmp(row.name, name) != 0) continue;
        // The text is replaced when the parameter changes: follow it.
        row.record.name = *row.text ? *row.text : "";
        return &row.record;
    }
    return nullptr;
}
