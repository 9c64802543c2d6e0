// Web start-up and the services "httpd" and "httpsd".
#include <sys/socket.h>

#include "codecs/http_names.h"
#include "io/net.h"
#include "io/tls_session.h"
#include "params/params.h"
#include "runtime/system.h"
#include "web/http_server.h"
#include "web/page_table.h"

namespace {

void register_service(uint16_t port, ServiceEntry entry, const char* name) {
    if (port == 0 || service_find(port, SOCK_STREAM)) return;
    ServiceRecord rec;
    rec.port = port;
    rec.family = AF_INET;
    rec.type = SOCK_STREAM;
    rec.limit = HTTP_TASK_LIMIT;
    rec.entry = entry;
    rec.stack = HTTP_TASK_STACK;
    rec.name = name;
    service_register(rec);
}

} // namespace

void http_module_init() {
    http_names_init();
    page_table_init();
}

void http_services_register() {
    if (g_params.http) register_service(g_params.http_port, httpd_task, "httpd");
    // HTTPS needs the TLS layer; without it the port stays closed.
    if (tls_provider_installed())
        register_service(static_cast<uint16_t>(g_options.https_port), httpsd_task, "httpsd");
}
