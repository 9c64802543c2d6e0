// Device certificates and TLS: the Streams' TLS provider, the library at start, the first key
// and certificate of a device that has none, and the certificate pages.
#include "app/install.h"

#include "net/certs/certs.h"
#include "net/tls/tls.h"
#include "runtime/daemon_events.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "web/cert_pages.h"

void install_tls() {
    tls_provider_add(tls_stream_provider());
    static StartStep start{.phase = StartPhase::Certificates, .name = "tls", .run = [] {
                               cert_form_labels();
                               tls_init();
                               cert_pages_register();
                               relink_root_certificate();
                           }};
    start_step_add(&start);
    // A session's records and buffers leave free heap behind.
    static Listener trim_heap{{}, heap_trim_soon};
    event_listen(g_tls_connection_ended, &trim_heap);
    static Listener missing;
    missing.notify = [](intptr_t) { certgenerator_start(); };
    event_listen(g_certificates_missing, &missing);
    // First: the process must not end under a key generation still in the library.
    static StopStep stop{
        .phase = StopPhase::Cancel, .name = "certgenerator", .run = cert_keygen_stop};
    stop_step_add(&stop);
}
