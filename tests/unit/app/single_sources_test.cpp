// The registries that answer from one source (their first entry, or the one slot of their
// entries) take one and refuse a second, so that a second source is never silently left
// unheard; status blocks do the same per kind. Each case runs in
// a child process: the registries live for the process's life.
#include "io/resolver.h"
#include "io/tls_session.h"
#include "kernel/kernel.h"
#include "pages/pages.h"
#include "pages/status_blocks.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"
#include "printing/jobs/jobs.h"
#include "printing/ports/typeb/typeb_port.h"
#include "printing/status/epson_status.h"
#include "snmp/mib_handlers.h"
#include "storage/partition.h"

#include "in_child.h"

namespace {

// Adds two entries through `add`: the first is taken, the second refused.
template <typename Entry> bool second_refused(bool (*add)(Entry*)) {
    static Entry first, second;
    return add(&first) && !add(&second);
}

template <typename Entry, Registry<Entry>& (*registry)()> bool add_to(Entry* entry) {
    return registry().add(entry);
}

bool status_block_of_a_taken_kind_refused() {
    static StatusBlock first, second, other;
    first.kind = second.kind = STATUS_BLOCK_MAIL;
    other.kind = STATUS_BLOCK_MAIL + 1;
    return status_block_add(&first) && !status_block_add(&second) && status_block_add(&other);
}

struct Case {
    const char* what;
    bool (*check)();
};

const Case CASES[] = {
    {"task context provider", [] { return second_refused(task_context_provider_add); }},
    {"firmware sink", [] { return second_refused(partition_firmware_sink_add); }},
    {"resolver", [] { return second_refused(resolver_add); }},
    {"TLS provider", [] { return second_refused(tls_provider_add); }},
    {"mail signature source", [] { return second_refused(params_signature_source_add); }},
    {"job clock text", [] { return second_refused(job_clock_text_add); }},
    {"IPP mail sender", [] { return second_refused(ipp_mail_sender_add); }},
    {"agent's page source", [] { return second_refused(snmp_page_source_add); }},
    {"agent's Wi-Fi source", [] { return second_refused(snmp_wifi_source_add); }},
    {"agent's mail source", [] { return second_refused(snmp_mail_source_add); }},
    {"pages' Wi-Fi source", [] { return second_refused(pages_wifi_source_add); }},
    {"pages' mDNS source", [] { return second_refused(pages_mdns_source_add); }},
    {"Epson cache policy",
     [] { return second_refused(add_to<EpsonCachePolicy, epson_cache_policies>); }},
    {"Type-B network source",
     [] { return second_refused(add_to<TypeBNetworkSource, typeb_network_sources>); }},
    {"status block", status_block_of_a_taken_kind_refused},
};

TEST(SingleSources, ASecondSourceIsRefused) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        expect_in_child(c.check);
    }
}

} // namespace
