// The mDNS responder's wiring: the printer ports it describes, its start when the address
// comes up, its goodbye at the stop, its block of the status pages and the names they show.
#include "app/install.h"

#include "net/ipconfig/ipconfig.h"
#include "net/mdns/mdns.h"
#include "pages/pages.h"
#include "pages/status_blocks.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "runtime/stop_steps.h"

namespace {
// A port's printer became known or changed: its names and services are probed again.
void names_changed(intptr_t) {
    bonjour_start();
}

// Raw TCP port of the first logical printer on the printer port that has one.
uint16_t raw_tcp_port(int port) {
    for (const LpParams& lp : g_params.lp)
        if (lp.prt_port == port && lp.tcp_port != 0) return lp.tcp_port;
    return 0;
}

uint16_t http_port() {
    return g_params.http_port;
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
    source.raw_tcp_port = raw_tcp_port;
    source.http_port = http_port;
    source.stored_name = port_rendezvous_name;
    source.store_name = port_rendezvous_name_store;
    bonjour_printer_sources().add(&source);

    static AddressStep announce{
        .phase = AddressPhase::Announce, .name = "Bonjour", .run = bonjour_start};
    address_step_add(&announce);
    static AddressStep link_local{
        .phase = AddressPhase::LinkLocalClaim, .name = "Bonjour", .run = bonjour_start};
    address_step_add(&link_local);
    static AddressStep unclaimed{
        .phase = AddressPhase::NothingToClaim, .name = "Bonjour", .run = bonjour_restart};
    address_step_add(&unclaimed);
    static Listener port_names;
    port_names.notify = names_changed;
    event_listen(g_port_names_changed, &port_names);
    static StopStep goodbye{
        .phase = StopPhase::Announcements, .name = "Bonjour goodbye", .run = bonjour_goodbye};
    stop_step_add(&goodbye);

    static StatusBlock block;
    block.kind = STATUS_BLOCK_BONJOUR;
    block.build = status_block;
    status_block_add(&block);
    static MdnsPageSource page_source;
    page_source.present = bonjour_present;
    page_source.instance_name = bonjour_instance_name;
    pages_mdns_source_add(&page_source);
}
