// The web interface's actions and uploads: restart, default settings, the download area and
// its upload handlers, registered with the page table at start-up.
#include "app/install.h"

#include "runtime/start_steps.h"
#include "web/action_pages.h"

void install_web_upload() {
    static StartStep pages{
        .phase = StartPhase::Buffers, .name = "web upload pages", .run = action_pages_register};
    start_step_add(&pages);
}
