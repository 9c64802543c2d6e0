// The ENPC responder's datagram service joins the services with the agents; it answers
// printer data from the port with an EPSON device ID, and its cache setting rules the Epson
// status queries.
#include "app/install.h"

#include "net/enpc/enpc.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/ports/typeb/typeb_port.h"
#include "printing/status/epson_status.h"
#include "runtime/start_steps.h"

namespace {

// The port's Epson status (control code 5 of its active object).
int epson_status(int port, uint8_t* out, size_t size) {
    Buffer status{};
    status.data = status.base = out;
    status.size = intptr_t(size);
    if (port_active(port)->control(0, PCTL_EPSON_QUERY, reinterpret_cast<intptr_t>(&status)) < 0)
        return -1;
    return int(status.length < status.size ? status.length : status.size);
}

} // namespace

void install_enpc() {
    static EnpcPrinterSource printer;
    printer.epson_port = epson_port_index;
    printer.device_id = port_device_id;
    printer.model = port_model;
    printer.card_mode = typeb_card_mode;
    printer.epson_status = epson_status;
    enpc_printer_sources().add(&printer);
    // The responder's setting whether the Epson status queries answer from the kept status.
    static EpsonCachePolicy cache;
    cache.kept_first = enpc_cache_first;
    epson_cache_policies().add(&cache);
    static StartStep responder{.phase = StartPhase::Agents, .name = "enpc", .run = enpc_start};
    start_step_add(&responder);
}
