// The web server: its tables at start-up, the pages of the core, the frame, the fixed pages
// and images, and its services once the address is up.
#include "app/install.h"

#include "net/ipconfig/ipconfig.h"
#include "runtime/start_steps.h"
#include "web/frame_pages.h"
#include "web/http_server.h"
#include "web/image_pages.h"

void install_web() {
    static StartStep tables{.phase = StartPhase::Buffers, .name = "web tables", .run = [] {
                                http_module_init();
                                http_core_pages_register();
                                frame_pages_register();
                                image_pages_register();
                            }};
    start_step_add(&tables);
    static AddressStep services{
        .phase = AddressPhase::Services, .name = "web", .run = http_services_register};
    address_step_add(&services);
}
