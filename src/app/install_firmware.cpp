// Firmware update: its receive side from the kernel on, and its place in the orderly stop.
#include "app/install.h"

#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "firmware/firmware.h"

void install_firmware() {
    static StartStep receive{{}, StartPhase::Kernel, "firmware receive", fw_receive_install};
    start_step_add(&receive);
    // An image still arriving would hold the parameter partition that the stop waits for.
    static StopStep cancel_image{{}, StopPhase::Cancel, "firmware image", fw_update_cancel};
    stop_step_add(&cancel_image);
}
