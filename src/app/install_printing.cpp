// Printing: job table, printer ports and their drivers, port claims, status poll, print
// protocols, the status page task, and the clock text of the job listings.
#include "app/hooks.h"
#include "app/install.h"
#include "net/time/time_base.h"
#include "pages/printer_pages.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/ports/usb/usb_port.h"
#include "printing/protocols/raw_tcp.h"
#include "runtime/stop_steps.h"

void install_printing() {
    lp_install_claims();
    g_hooks.ports_init = [] {
        serial_port_install();
        usb_install(); // 'U' driver, task "usb_printer_portd", USB shutdown
        job_table_load();
        ports_init();
        raw_tcp_init();
    };
    g_hooks.ports_status_poll = ports_status_poll;
    static StopStep stop_ports{{}, StopPhase::Ports, "ports", ports_stop_all};
    static StopStep close_job_table{{}, StopPhase::JobTable, "job table", job_table_close};
    stop_step_add(&stop_ports);
    stop_step_add(&close_job_table);
    g_hooks.page_print_task = page_print_task;
    static JobClockText clock_text;
    clock_text.format = time_format;
    job_set_clock_text(&clock_text);
}
