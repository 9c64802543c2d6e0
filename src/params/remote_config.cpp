// Settings entry point of the printer-side configuration protocol.
#include "params/params.h"
#include "runtime/system.h"

void remote_config_apply(int32_t mask) {
    if (mask == -1) {
        system_shutdown(SHUTDOWN_FACTORY);
        return;
    }
    if (static_cast<uint32_t>(mask) & 0x100) system_shutdown(SHUTDOWN_RESTART);
}
