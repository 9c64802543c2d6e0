// The status and info pages of the web interface, registered with the other page generators.
#include "app/install.h"

#include "runtime/start_steps.h"
#include "web/info_pages.h"
#include "web/status_pages.h"

void install_web_status() {
    static StartStep pages{.phase = StartPhase::Buffers, .name = "web status pages", .run = [] {
                               status_pages_register();
                               info_pages_register();
                           }};
    start_step_add(&pages);
}
