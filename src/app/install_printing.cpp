// Printing: job table, printer ports and their drivers, port claims, status poll, print
// protocols, the status page task, the Type-B card's panel requests and network settings, and
// the clock text of the job listings.
#include "app/install.h"

#include <cstring>

#include "net/ipconfig/ipconfig.h"
#include "net/time/time_base.h"
#include "pages/printer_pages.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/dot4/dot4_session.h"
#include "printing/ports/ports.h"
#include "printing/ports/parallel/parallel_port.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/ports/typeb/typeb_port.h"
#include "printing/ports/usb/usb_port.h"
#include "printing/ports/vask/vask_port.h"
#include "printing/protocols/raw_tcp.h"
#include "printing/status/epson_status.h"
#include "printing/status/pjl.h"
#include "runtime/daemon_events.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"

namespace {

// What the printer's panel asks of the device through the Type-B card.
void typeb_panel(intptr_t arg) {
    const auto* request = reinterpret_cast<const TypeBPanelRequest*>(arg);
    switch (request->action) {
    case PANEL_ADDRESS:
        ip_setaddr(request->address, 1, IP_BY_PANEL);
        break;
    case PANEL_ADDRESS_MODE:
        ip_set_automatic(request->value == 2);
        break;
    case PANEL_MASK:
        ip_setmask(request->address, 1);
        break;
    case PANEL_GATEWAY:
        ip_setgate(request->address, 1);
        break;
    case PANEL_STATUS_PAGE:
        task_create(page_print_task, 2048, -1, 0, "SPg3");
        break;
    default:
        break;
    }
}

// The network settings the Type-B card tells the printer's panel.
TypeBNetwork typeb_network() {
    Ipv4Settings ip = ip_settings();
    TypeBNetwork settings;
    memcpy(settings.address, ip.address, 4);
    memcpy(settings.mask, ip.mask, 4);
    memcpy(settings.gateway, ip.gateway, 4);
    settings.automatic = ip.automatic;
    return settings;
}

void start_printing() {
    serial_port_install();
    typeb_port_install();    // 'B' driver: the Epson Type-B card
    parallel_port_install(); // 'C' driver
    usb_install();           // 'U' driver, task "usb_printer_portd", USB shutdown
    pjl_install();           // PJL status sessions on PJL printers
    epson_status_install();  // Epson status readers on EPSON printers' ports
    dot4_install();          // IEEE 1284.4 sessions on printers that call for them
    vask_install();          // 'R' driver: the VASK card
    job_table_load();
    ports_init();
    raw_tcp_init();
}

} // namespace

void install_printing() {
    lp_install_claims();
    static StartStep start_ports{
        .phase = StartPhase::Ports, .name = "ports", .run = start_printing};
    start_step_add(&start_ports);
    static Listener poll_after_task{{}, [](intptr_t) { ports_status_poll(); }};
    static Listener poll_after_wait{{}, [](intptr_t) { ports_status_poll(); }};
    event_listen(g_loop_after_task, &poll_after_task);
    event_listen(g_loop_after_poll, &poll_after_wait);
    // The ports are left alone from the stop's first phase on, not only from their own.
    static StopStep stop_polls{
        .phase = StopPhase::Cancel, .name = "port polls", .run = ports_stop_begin};
    static StopStep stop_ports{.phase = StopPhase::Ports, .name = "ports", .run = ports_stop_all};
    static StopStep close_job_table{
        .phase = StopPhase::JobTable, .name = "job table", .run = job_table_close};
    stop_step_add(&stop_polls);
    stop_step_add(&stop_ports);
    stop_step_add(&close_job_table);
    // A short press prints the status page on the first printer port.
    static Listener print_status_page{
        {}, [](intptr_t) { task_create(page_print_task, 2048, -1, 0, "SPg3"); }};
    event_listen(g_button_pressed, &print_status_page);
    // A job's chunks and transfers leave free heap behind.
    static Listener trim_heap{{}, heap_trim_soon};
    event_listen(g_job_ended, &trim_heap);
    static Listener panel_request{{}, typeb_panel};
    event_listen(g_typeb_panel_request, &panel_request);
    static TypeBNetworkSource typeb_settings;
    typeb_settings.settings = typeb_network;
    typeb_network_sources().add(&typeb_settings);
    static JobClockText clock_text{{}, time_format};
    job_clock_text_add(&clock_text);
}
