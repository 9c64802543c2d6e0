// The configuration pages and cgibin/configure, added to the web server's page registry.
#include "app/install.h"

#include "runtime/start_steps.h"
#include "web/config_page.h"
#include "web/configure_form.h"
#include "web/page_table.h"

void install_web_config() {
    static StartStep pages{
        .phase = StartPhase::Buffers, .name = "web configuration pages", .run = [] {
            config_pages_register();
            page_generator_register(PAGE_CGI_CONFIGURE, PAGE_CGI_CONFIGURE, configure_page);
        }};
    start_step_add(&pages);
}
