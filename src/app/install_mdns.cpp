// The mDNS responder's wiring: the printer ports it describes, its start when the address
// comes up, its goodbye at the stop, its block of the status pages and the names the SNMP
// agent shows.
#include "app/install.h"

#include "net/ipconfig/ipconfig.h"
#include "net/mdns/mdns.h"
#include "pages/pages.h"
#include "pages/status_blocks.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "runtime/stop_steps.h"
#include "snmp/mib_handlers.h"

namespace {
// A port's printer became known or changed: its names and services are probed again.
void names_changed(intptr_t) {
    bonjour_start();
}

int status_block(char* buffer, size_t capacity, int mode) {
    return bonjour_status_page(buffer, capacity, mode);
}
} // namespace

void install_mdns() {
    static BonjourPrinterSource source;
    source.port_count = ports_count;
    source.model = port_model;
    source.manufacturer = port_manufacturer;
    source.command_set = port_command_set;
    source.port_name = port_name;
    bonjour_set_printer_source(&source);

    static AddressStep announce{{}, AddressPhase::Announce, "Bonjour", bonjour_start};
    address_step_add(&announce);
    static AddressStep link_local{{}, AddressPhase::LinkLocalClaim, "Bonjour", bonjour_start};
    address_step_add(&link_local);
    static Listener port_names;
    port_names.notify = names_changed;
    event_listen(g_port_names_changed, &port_names);
    static StopStep goodbye{{}, StopPhase::Announcements, "Bonjour goodbye", bonjour_goodbye};
    stop_step_add(&goodbye);

    static StatusBlock block;
    block.kind = STATUS_BLOCK_BONJOUR;
    block.build = status_block;
    status_block_add(&block);
    static MdnsPageSource page_source;
    page_source.present = bonjour_present;
    page_source.instance_name = bonjour_instance_name;
    pages_set_mdns_source(&page_source);
    snmp_set_bonjour_name(bonjour_instance_name);
}
