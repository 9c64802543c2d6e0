// Line printer daemon: the "lpd" service on TCP 515, registered with the printing layer's
// start so the dispatcher opens it with the other services.
#include "app/install.h"
#include "printing/protocols/lpd.h"
#include "runtime/start_steps.h"

void install_lpd() {
    static StartStep start_lpd{.phase = StartPhase::Ports, .name = "lpd", .run = lpd_init};
    start_step_add(&start_lpd);
}
