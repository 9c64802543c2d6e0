// Firmware update: its receive side as the partition's firmware half, and its place in the
// orderly stop.
#include "app/install.h"

#include "runtime/stop_steps.h"
#include "firmware/firmware.h"

void install_firmware() {
    fw_receive_install();
    // An image still arriving would hold the parameter partition that the stop waits for.
    static StopStep cancel_image{
        .phase = StopPhase::Cancel, .name = "firmware image", .run = fw_update_cancel};
    stop_step_add(&cancel_image);
}
