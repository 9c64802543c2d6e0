// The ENPC responder's datagram service joins the services with the agents; it answers
// printer data from the port with an EPSON device ID.
#include "app/install.h"

#include "net/enpc/enpc.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/ports/typeb/typeb_port.h"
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
    static const EnpcSources sources{epson_port_index, port_device_id, port_model, typeb_card_mode,
                                     epson_status};
    enpc_set_sources(&sources);
    static StartStep responder{{}, StartPhase::Agents, "enpc", enpc_start};
    start_step_add(&responder);
}
