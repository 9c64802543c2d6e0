// The IPP server: its dictionary at start-up, the web server's "ipp/..." pages and service
// "ippd" on port 631 once the address is up.
#include "app/install.h"
#include "net/ipconfig/ipconfig.h"
#include "printing/ipp/ipp.h"
#include "runtime/start_steps.h"
#include "web/http_connection.h"
#include "web/page_table.h"

namespace {

// ipp/lp1 .. ipp/lp8 are printers 0 to 7; ipp/print is printer 0.
int ipp_page(HttpConnection& c) {
    int printer = c.page_id - PAGE_IPP_FIRST;
    if (printer >= IPP_PRINTERS) printer = 0;
    ipp_http_request(c, printer);
    return 0;
}

void start_ipp() {
    ipp_init();
    page_generator_register(PAGE_IPP_FIRST, PAGE_IPP_LAST, ipp_page);
}

} // namespace

void install_ipp() {
    static StartStep tables{.phase = StartPhase::Buffers, .name = "ipp", .run = start_ipp};
    start_step_add(&tables);
    static AddressStep services{
        .phase = AddressPhase::Services, .name = "ipp", .run = ipp_services_register};
    address_step_add(&services);
}
