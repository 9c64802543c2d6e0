// The ENPC responder's datagram service joins the services with the agents; it answers
// printer data from the port with an EPSON device ID.
#include "app/install.h"

#include "net/enpc/enpc.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "runtime/start_steps.h"

void install_enpc() {
    static const EnpcSources sources{epson_port_index, port_device_id, port_model, nullptr};
    enpc_set_sources(&sources);
    static StartStep responder{{}, StartPhase::Agents, "enpc", enpc_start};
    start_step_add(&responder);
}
