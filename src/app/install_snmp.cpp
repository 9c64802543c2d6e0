// The SNMP agent: its tables are prepared at start-up and task "snmpd" is registered as the
// datagram service of UDP 161, opened with the other services once the address is up; the
// printer-side SNMP tasks start with the network tasks and their alert lists show on the status
// page and on the notification pages, their counters on the mail notification pages.
#include <sys/socket.h>

#include <cstring>

#include "app/install.h"
#include "io/dispatcher.h"
#include "kernel/kernel.h"
#include "net/ipconfig/ipconfig.h"
#include "pages/pages.h"
#include "pages/printer_pages.h"
#include "pages/status_blocks.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "runtime/events.h"
#include "runtime/start_steps.h"
#include "snmp/agent.h"
#include "snmp/mib.h"
#include "snmp/mib_handlers.h"
#include "snmp/printer_channel.h"

namespace {

constexpr int STATUS_PAGE_STACK = 2048;

// The action variables' status page: a task of the given name prints it on the port.
bool start_status_page(int port, const char* task_name) {
    return task_create(page_print_task, STATUS_PAGE_STACK, port, 0, task_name) >= 0;
}

int service_info(char* text, size_t size) {
    static char page[SERVICE_PAGE_LIMIT + 1];
    int n = service_page_text(page, sizeof page);
    if (n < 0) n = 0;
    size_t length = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    memcpy(text, page, length);
    text[length] = '\0';
    return static_cast<int>(length);
}

void start_agent() {
    snmp_init();
    ServiceRecord rec;
    rec.port = 161;
    rec.family = AF_INET;
    rec.type = SOCK_DGRAM;
    rec.limit = 0;
    rec.entry = snmpd_task;
    rec.stack = SNMPD_STACK;
    rec.name = "snmpd";
    service_register(rec);
}

} // namespace

void install_snmp() {
    static StartStep agent{.phase = StartPhase::Agents, .name = "snmp", .run = start_agent};
    start_step_add(&agent);
    static AddressStep printer_tasks{
        .phase = AddressPhase::Tasks, .name = "printer SNMP", .run = snmp_start_printer_tasks};
    address_step_add(&printer_tasks);
    static SnmpPageSource pages;
    pages.start_status_page = start_status_page;
    pages.service_info = service_info;
    snmp_page_source_add(&pages);
    static Listener address_changed;
    address_changed.notify = [](intptr_t) { snmp_update_ip_index_oid(); };
    event_listen(g_param_ip_addr_changed, &address_changed);
    static Listener printer_subtrees;
    printer_subtrees.notify = [](intptr_t brand) { mib_enable_printer_subtrees(int(brand), true); };
    event_listen(g_port_printer_subtrees_wanted, &printer_subtrees);
    // An EPSON device ID switches on the Epson subtrees, whatever the port's transport.
    static Listener maker_subtrees;
    maker_subtrees.notify = [](intptr_t brand) { mib_enable_printer_subtrees(int(brand), true); };
    event_listen(g_port_maker_mib_wanted, &maker_subtrees);
    static StatusBlock alert_lists;
    alert_lists.kind = STATUS_BLOCK_PORT_ALERTS;
    alert_lists.build_port = prtchan_alert_lines;
    alert_lists.alert_text = prtchan_alert_text;
    alert_lists.counter_text = prtchan_counter_text;
    status_block_add(&alert_lists);
}
