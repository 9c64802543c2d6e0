// The daemon's composition root: wires the subsystems into start-up and runs it.
// Each subsystem fills its own wiring function; start-up calls the hooks in its own order.
#include "core/system/hooks.h"
#include "core/system/system.h"
#include "printing/jobs/jobs.h"
#include "printing/ports/ports.h"
#include "printing/ports/serial/serial_port.h"

namespace {

// Printing: job table, printer ports, port claim, status poll, print protocols.
void wire_printing() {
    g_hooks.ports_init = [] {
        job_table_load();
        serial_port_install();
        port_tables_init();
        port_setup();
    };
    g_hooks.ports_stop_all = ports_stop_all;
    g_hooks.job_table_close = job_table_close;
}

// Networking: interface bring-up, IPv4 configuration, access filter.
void wire_network() {}

// Flash, firmware update and the rest of the shutdown.
void wire_flash() {}

} // namespace

int main(int argc, char** argv) {
    wire_printing();
    wire_network();
    wire_flash();
    daemon_main(argc, argv);
}
