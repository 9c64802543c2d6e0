// The resolver's settings as other subsystems store them.
#include "net/dns/dns.h"

#include "base/ipv4_text.h"
#include "params/params.h"

// Passes a server address, formatted as text, or a domain to params_set and returns its result; an
// index other than 0 or 1 stores nothing.
int dns_store_server(int index, const uint8_t address[4]) {
    if (index < 0 || index > 1) return -3;
    char text[IPV4_TEXT_SIZE];
    ipv4_format(address, text, 0);
    return params_set(index == 0 ? "dns_primary" : "dns_secondary", text, 0);
}

int dns_store_domain(const char* domain) {
    return params_set("dns_domain", domain, 0);
}
