// The daemon's composition root: wires the subsystems into start-up and runs it.
// Each subsystem fills its own wiring function; start-up calls the hooks in its own order.
#include "firmware/firmware.h"
#include "storage/boot_status.h"
#include "update/update.h"
#include "io/net.h"
#include "app/hooks.h"
#include "app/install.h"
#include "net/frame/raw_frame.h"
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

// Printing: job table, printer ports, port claim, status poll, print protocols.
void wire_printing() {
    lp_install_hooks();
    g_hooks.ports_init = [] {
        serial_port_install();
        usb_install(); // 'U' driver, task "usb_printer_portd", USB shutdown
        ports_init();
        raw_tcp_init();
    };
    g_hooks.ports_status_poll = ports_status_poll;
    static StopStep stop_ports{{}, StopPhase::Ports, "ports", ports_stop_all};
    static StopStep close_job_table{{}, StopPhase::JobTable, "job table", job_table_close};
    stop_step_add(&stop_ports);
    stop_step_add(&close_job_table);
    g_hooks.page_print_task = page_print_task;
    g_job_hooks.time_format = time_format;
    g_job_hooks.port_name = port_name;
}

// Flash, firmware update and the rest of the shutdown.
void wire_flash() {
    flash_shutdown_hook = system_shutdown;
    // An image still arriving would hold the parameter partition that the stop waits for.
    static StopStep cancel_image{{}, StopPhase::Cancel, "firmware image", fw_update_cancel};
    stop_step_add(&cancel_image);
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
    wire_printing();
    install_network();
    wire_flash();
    daemon_main(argc, argv);
}
