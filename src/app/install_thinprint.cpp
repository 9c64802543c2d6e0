// ThinPrint receiver: the "thinprint" service on `tp_port`, registered with the printing
// layer's start so the dispatcher opens it with the other services.
#include "app/install.h"
#include "printing/protocols/thinprint.h"
#include "runtime/start_steps.h"

void install_thinprint() {
    static StartStep start_thinprint{
        .phase = StartPhase::Ports, .name = "thinprint", .run = thinprint_init};
    start_step_add(&start_thinprint);
}
