// Names and time: the DNS resolver becomes the one every subsystem resolves through, and the
// time client with the time zone starts with the other tasks once the address is set.
#include "app/install.h"

#include "io/resolver.h"
#include "net/dns/dns.h"
#include "net/ipconfig/ipconfig.h"
#include "net/time/sntp.h"

void install_dns() {
    resolver_add(dns_resolver());
    static AddressStep time_zone{
        .phase = AddressPhase::Tasks, .name = "time zone", .run = timezone_apply};
    address_step_add(&time_zone);
}
