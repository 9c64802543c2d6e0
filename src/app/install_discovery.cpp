// The SLP agent and the Zebra discovery responder start with the network tasks once the
// address is up; the responder takes printer models and the default community from here.
#include "app/install.h"

#include "net/ipconfig/ipconfig.h"
#include "net/slp/slp.h"
#include "net/zebra/zebra.h"
#include "printing/ports/ports.h"
#include "snmp/agent.h"

void install_discovery() {
    static ZebraSource source;
    source.port_model = port_model;
    source.community = g_snmp_read_communities[0];
    zebra_sources().add(&source);
    static AddressStep zebra{.phase = AddressPhase::Tasks, .name = "zebra", .run = zebra_start};
    address_step_add(&zebra);
    static AddressStep slp{.phase = AddressPhase::Tasks, .name = "SlpD", .run = slp_start};
    address_step_add(&slp);
}
