// Web start-up and the services "httpd" and "httpsd".
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "codecs/http_message.h"
#include "codecs/http_names.h"
#include "io/dispatcher.h"
#include "io/net.h"
#include "io/tls_session.h"
#include "params/params.h"
#include "runtime/system.h"
#include "web/http_server.h"
#include "web/page_table.h"

namespace {

// A client refused for now is answered "503 Service Unavailable", over TLS on "httpsd".
void register_service(uint16_t port, ServiceEntry entry, const char* name) {
    // Derived from the entry, so a caller cannot register the HTTPS task without TLS.
    ServiceTls tls = entry == httpsd_task ? SERVICE_TLS_ALWAYS : SERVICE_TLS_NONE;
    stream_service_register({.name = name,
                             .port = port,
                             .entry = entry,
                             .argument = 0,
                             .limit = HTTP_TASK_LIMIT,
                             .stack = HTTP_TASK_STACK,
                             .backlog = 0,
                             .busy = http_busy_answer,
                             .tls = tls});
}

// The "httpd" record, wherever it listens now (null before the first registration).
ServiceRecord* httpd_record() {
    // Searched by entry because the port changes with the parameters and is 0 while the server is
    // closed.
    for (auto& rec : net_dispatcher()->services)
        if (rec->entry == httpd_task) return rec.get();
    return nullptr;
}

void on_param_applied(intptr_t arg) {
    // The event passes its ParamApplied as an integer; other parameter names are ignored.
    const auto* applied = reinterpret_cast<const ParamApplied*>(arg);
    if (applied && applied->name &&
        (strcmp(applied->name, "http") == 0 || strcmp(applied->name, "http_port") == 0))
        http_services_follow_params();
}

} // namespace

void http_services_follow_params() {
    // Port 0 stands for "closed" in all that follows.
    uint16_t wanted = g_params.http ? g_params.http_port : 0;
    ServiceRecord* rec = httpd_record();
    // There is no record when HTTP was off at start-up, so the first change registers it.
    if (!rec) {
        register_service(wanted, httpd_task, "httpd");
        return;
    }
    // Nothing to move, so a listener already on the right port is left alone.
    if (rec->port == wanted) return;
    // Port 0 is not looked up, as closing cannot collide with another service.
    ServiceRecord* other = wanted ? service_find(wanted, SOCK_STREAM) : nullptr;
    if (other && other != rec) {
        fprintf(stderr, "httpd: port %u is taken, web server closed\n",
                static_cast<unsigned>(wanted));
        wanted = 0;
    }
    // Moves the existing record instead of registering a second one, so httpd_record keeps finding
    // one entry.
    service_set_port(rec, wanted);
}

// Prepares the tables only; ports are registered by http_services_register.
void http_module_init() {
    http_names_init();
    page_table_init();
}

void http_services_register() {
    // Static because the event keeps using the listener after this function has returned.
    static Listener follow;
    follow.notify = on_param_applied;
    event_listen(g_param_applied, &follow);
    // With HTTP off no record is made here; the listener above lets http_services_follow_params
    // add it later.
    if (g_params.http) register_service(g_params.http_port, httpd_task, "httpd");
    // HTTPS needs the TLS layer; without it the port stays closed.
    if (tls_provider_installed())
        register_service(static_cast<uint16_t>(g_options.https_port), httpsd_task, "httpsd");
}
