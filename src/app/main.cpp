// The daemon's composition root: wires the subsystems into start-up and runs it.
// Each subsystem adds its own start and stop steps and listeners; start-up runs them by phase.
#include "firmware/firmware.h"
#include "storage/boot_status.h"
#include "update/update.h"
#include "io/net.h"
#include "app/install.h"
#include "net/frame/raw_frame.h"
#include "runtime/daemon_events.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"
#include "printing/ports/port_names.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "net/time/time_base.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "pages/printer_pages.h"
#include "printing/ports/ports.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/ports/usb/usb_port.h"
#include "printing/protocols/raw_tcp.h"

#include <cstring>

namespace {

void start_printing() {
    serial_port_install();
    usb_install(); // 'U' driver, task "usb_printer_portd", USB shutdown
    ports_init();
    raw_tcp_init();
}

// -I: set, stored, as if from the printer panel.
void set_initial_address() {
    uint8_t address[4];
    if (!options_initial_address(address)) return;
    g_active_ifname = g_options.wired_if;
    ip_setaddr(address, 1, IP_BY_PANEL);
}

// Printing: job table, printer ports, port claim, status poll, print protocols.
void wire_printing() {
    lp_install_hooks();
    static StartStep start_ports{{}, StartPhase::Ports, "ports", start_printing};
    start_step_add(&start_ports);
    static Listener poll_after_task{{}, [](intptr_t) { ports_status_poll(); }};
    static Listener poll_after_wait{{}, [](intptr_t) { ports_status_poll(); }};
    event_listen(g_loop_after_task, &poll_after_task);
    event_listen(g_loop_after_poll, &poll_after_wait);
    static StopStep stop_ports{{}, StopPhase::Ports, "ports", ports_stop_all};
    static StopStep close_job_table{{}, StopPhase::JobTable, "job table", job_table_close};
    stop_step_add(&stop_ports);
    stop_step_add(&close_job_table);
    // A short press prints the status page on the first printer port.
    static Listener print_status_page{
        {}, [](intptr_t) { task_create(page_print_task, 2048, -1, 0, "SPg3"); }};
    event_listen(g_button_pressed, &print_status_page);
    g_job_hooks.time_format = time_format;
    g_job_hooks.port_name = port_name;
}

// Networking: interface bring-up, IPv4 configuration, access filter.
void wire_network() {
    ports_net_init_hook = [] {
        g_active_ifname = g_options.wired_if;
        g_wireless_ifname = g_options.wireless_if;
        net_init();
    };
    net_ipv6_setup_hook = ipv6_setup;
    net_stop_ipv6_hook = ipv6_stop;
    net_ip_bringup_hook = ip_bringup;
    net_ip_filter_hook = ipfilter_hook;
    static StopStep stop_listening{
        {}, StopPhase::Cancel, "listeners", [] { dispatcher_unpoll_listeners(net_dispatcher()); }};
    static StopStep close_sockets{
        {}, StopPhase::Sockets, "sockets", [] { sock_close_all(net_dispatcher()); }};
    static StopStep stop_network{{}, StopPhase::Network, "network", NetStop};
    static StopStep block_frames{{}, StopPhase::Frames, "frames", net_block_frames};
    stop_step_add(&stop_listening);
    stop_step_add(&close_sockets);
    stop_step_add(&stop_network);
    stop_step_add(&block_frames);
    static StartStep initial_address{
        {}, StartPhase::Address, "initial address", set_initial_address};
    start_step_add(&initial_address);
}

// Flash, firmware update and the rest of the shutdown.
void wire_flash() {
    net_accept_hook = [] { boot_status_commit(); };
    g_net_service_hooks.dyn_update_task = update_task;
    update_resolve_hook = [](const char* host) -> uint32_t {
        uint8_t address[4];
        if (!g_net_service_hooks.dns_resolve || g_net_service_hooks.dns_resolve(host, address) != 0)
            return 0;
        uint32_t word;
        memcpy(&word, address, 4);
        return word;
    };
    system_port_info = [](int n, int32_t* kind, int32_t* device_number) {
        const PeripheralIO* port = port_physical(n);
        if (!port || port == port_placeholder()) return false;
        *kind = port->kind;
        *device_number = port->device_number;
        return true;
    };
}

} // namespace

int main(int argc, char** argv) {
    install_runtime();
    install_parameters();
    install_frames();
    wire_printing();
    wire_network();
    install_firmware(); // after the frames (start) and the network's listeners (stop)
    wire_flash();
    daemon_main(argc, argv);
}
