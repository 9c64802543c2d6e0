// USB device server: dormant unless the command line asks for it (-U); then it starts with
// the agents and ends before the printer ports stop, so its claims are given back first.
#include "app/install.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"
#include "usbsrv/usbsrv.h"

namespace {

void start_usb_server() {
    if (g_options.usb_server && srvStart() < 0) fprintf(stderr, "USB device server not started\n");
}

} // namespace

void install_usbsrv() {
    static StartStep start{.phase = StartPhase::Agents, .name = "usbsrv", .run = start_usb_server};
    static StopStep stop{.phase = StopPhase::Cancel, .name = "usbsrv", .run = srvStop};
    start_step_add(&start);
    stop_step_add(&stop);
}
