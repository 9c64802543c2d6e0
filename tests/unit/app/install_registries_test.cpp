// Each subsystem's install fills the registries of the lower tiers that the daemon needs: the
// task frames, the firmware half of the partition, the resolver, the TLS provider, the IP
// filter, the port claims, the job listing's clock text, the mail signature the parameter
// listing shows, the IPP notification sender, the agent's mail and page sources and the pages'
// mDNS source. Each case runs in a child process: an install adds entries, start steps and
// listeners for the process's life.
#include "app/install.h"
#include "io/net.h"
#include "io/resolver.h"
#include "kernel/kernel.h"
#include "mail/mail.h"
#include "net/frame/raw_frame.h"
#include "net/time/time_base.h"
#include "pages/pages.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "snmp/mib_handlers.h"
#include "storage/partition.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "device_root.h"
#include "in_child.h"

namespace {

bool tasks_get_a_frame() {
    task_kernel_init();
    int id = task_create([](intptr_t, intptr_t) { task_exit(); }, 256, 0, 0, "t");
    return id >= 0 && task_raw_frame(id) != nullptr;
}

bool firmware_opens_take_an_image() {
    return partition_open(PARTITION_FIRMWARE | PARTITION_WRITE) == 0;
}

// With an access list that names one sender, any other peer is refused.
bool senders_go_through_the_access_list() {
    static char sender[] = "192.0.2.9";
    g_params.ip[0].sender = sender;
    Socket socket;
    auto* peer = reinterpret_cast<sockaddr_in*>(&socket.peer);
    peer->sin_family = AF_INET;
    inet_pton(AF_INET, "198.51.100.1", &peer->sin_addr);
    bool refused = !net_sender_admitted(&socket);
    inet_pton(AF_INET, "192.0.2.9", &peer->sin_addr);
    return refused && net_sender_admitted(&socket);
}

bool ports_read_the_claims() {
    port_claim(0)->owner = 5;
    return port_claim_owner(0) == 5;
}

// A listed job's creation time is written as a local date once the time is known.
bool listed_jobs_show_their_creation_time() {
    TempDeviceRoot root;
    if (!root.make_root({"var"})) return false;
    setenv("TZ", "UTC", 1);
    tzset();
    time_base_set(1700000000, 0);
    job_table_load();
    PrintJob* job = job_init(job_alloc(), 0);
    job->creation_time = 0;
    job_complete(job);
    static char page[8192];
    job_history_page(page, sizeof page, 0, nullptr, -1);
    return strstr(page, "2023-11-14T22:13:20") != nullptr;
}

// Without a stored signature the listing shows the mail part's default one.
bool the_listing_shows_the_mails_signature() {
    static char page[65536];
    params_list(page, sizeof page, 0);
    return strstr(page, "\nnf_smtp_sign = Name  : ") != nullptr;
}

// The notification reaches the mail sender, which finds no server to send to.
bool ipp_notifications_go_to_the_mail_sender() {
    clock_set_source([] { return Ticks(1000000); }); // past the start-up's quiet time
    IppSubscription sub;
    strcpy(sub.recipient, "ops@example.com");
    sub.last_event = KW_PRINTER_STATE_CHANGED;
    ipp_notify_mail(sub);
    return g_mail.smtp_error == MAIL_ERR_DNS;
}

bool no_mail_source() {
    return snmp_mail_source() == nullptr;
}

bool mail_source_filled() {
    const SnmpMailSource* mail = snmp_mail_source();
    return mail && mail->seconds_to_next_poll && mail->signature && mail->poll_now;
}

bool no_page_source() {
    return snmp_page_source() == nullptr;
}

bool page_source_filled() {
    const SnmpPageSource* pages = snmp_page_source();
    return pages && pages->start_status_page && pages->service_info;
}

bool no_mdns_source() {
    return !mdns_page_source().present && !mdns_page_source().instance_name;
}

bool mdns_source_filled() {
    const MdnsPageSource& mdns = mdns_page_source();
    return mdns.present && mdns.instance_name;
}

// `empty`, when given, holds before the install; `filled` holds after it.
struct Case {
    const char* what;
    void (*install)();
    bool (*filled)();
    bool (*empty)() = nullptr;
};

const Case CASES[] = {
    {"task frames", install_frames, tasks_get_a_frame},
    {"firmware half", install_firmware, firmware_opens_take_an_image},
    {"resolver", install_dns, resolver_installed},
    {"TLS provider", install_tls, tls_provider_installed},
    {"IP filter", install_network, senders_go_through_the_access_list},
    {"port claims", install_printing, ports_read_the_claims},
    {"job clock text", install_printing, listed_jobs_show_their_creation_time},
    {"mail signature", install_mail, the_listing_shows_the_mails_signature},
    {"IPP mail sender", install_mail, ipp_notifications_go_to_the_mail_sender},
    {"agent's mail source", install_mail, mail_source_filled, no_mail_source},
    {"agent's page source", install_snmp, page_source_filled, no_page_source},
    {"pages' mDNS source", install_mdns, mdns_source_filled, no_mdns_source},
};

TEST(InstallRegistries, EachInstallFillsWhatTheDaemonNeeds) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        expect_in_child([&c] {
            bool empty = !c.empty || c.empty();
            c.install();
            return empty && c.filled();
        });
    }
}

} // namespace
