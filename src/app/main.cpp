// The daemon's composition root: every subsystem wires itself into the lower tiers' step
// lists, event lists and providers, then start-up runs.
#include "app/install.h"
#include "firmware/firmware.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"

namespace {

// Flash, firmware update and the rest of the shutdown.
void wire_flash() {
    flash_shutdown_hook = system_shutdown;
    // An image still arriving would hold the parameter partition that the stop waits for.
    static StopStep cancel_image{{}, StopPhase::Cancel, "firmware image", fw_update_cancel};
    stop_step_add(&cancel_image);
}

} // namespace

int main(int argc, char** argv) {
    install_printing();
    install_network();
    wire_flash();
    daemon_main(argc, argv);
}
