// The operation-attributes group, the target printer or job, and the operations Print-Job,
// Validate-Job, Cancel-Job, Get-Job-Attributes, Get-Jobs and Get-Printer-Attributes.
#include <cstring>
#include <netinet/in.h>
#include <strings.h>

#include "io/service_peers.h"
#include "printing/ipp/ipp.h"
#include "printing/lp/lp.h"

namespace {

int fail(IppConnection& c, int status) {
    c.status = status;
    return 0;
}

bool charset_supported(int id) {
    return id == KW_UTF_8 || id == KW_US_ASCII || id == KW_ISO_8859_1;
}

bool takes_requested(int operation) {
    return operation == OP_PRINT_JOB || operation == OP_GET_JOB_ATTRIBUTES ||
           operation == OP_GET_JOBS || operation == OP_GET_PRINTER_ATTRIBUTES ||
           operation == OP_GET_SUBSCRIPTION_ATTRIBUTES || operation == OP_GET_SUBSCRIPTIONS;
}

bool names_subscription(int operation) {
    return operation == OP_GET_SUBSCRIPTION_ATTRIBUTES || operation == OP_RENEW_SUBSCRIPTION ||
           operation == OP_CANCEL_SUBSCRIPTION;
}

// The path of a URI: from the first '/' after the host.
const char* uri_path(const char* uri) {
    const char* host = strstr(uri, "://");
    host = host ? host + 3 : uri;
    const char* path = strchr(host, '/');
    return path ? path : "";
}

// The printer a printer URI names; -1 for a job URI or an unknown path.
int printer_of_uri(const char* uri) {
    const char* path = uri_path(uri);
    if (strncasecmp(path, "/ipp", 4) != 0) return 0;
    return ipp_printer_of_path(path + 4);
}

// The third attribute: the target printer, or the job and its printer.
int target(IppConnection& c, int name) {
    if (name == KW_PRINTER_URI && c.tag == TAG_URI) {
        c.printer = printer_of_uri(c.text);
        return c.printer >= 0 ? 1 : fail(c, IPP_BAD_REQUEST);
    }
    if (name == KW_JOB_URI && c.tag == TAG_URI) {
        int printer = 0;
        uint32_t id = 0;
        if (!ipp_parse_job_path(c.text, &printer, &id)) return fail(c, IPP_NOT_FOUND);
        c.job = job_find(id);
        if (!c.job) return fail(c, IPP_NOT_FOUND);
        c.job_id = static_cast<int32_t>(id);
        c.printer = c.job->physical ? 0 : c.job->printer;
        return 1;
    }
    return fail(c, IPP_BAD_REQUEST);
}

int new_job(IppConnection& c) {
    PrintJob* job = job_init(job_alloc(), c.printer);
    if (job_is_dummy(job)) {
        job_release(job);
        return fail(c, IPP_TEMPORARY_ERROR);
    }
    if (c.msg->stream.socket)
        job_set_host(job,
                     sock_ntop(reinterpret_cast<const sockaddr*>(&c.msg->stream.socket->peer), 0));
    c.new_job = job;
    c.job = job;
    return 1;
}

void add_requested(IppConnection& c, int id) {
    c.requested_given = 1;
    if (id == KW_UNKNOWN || c.requested_count >= IPP_ID_LIST_MAX) return;
    for (int i = 0; i < c.requested_count; ++i)
        if (c.requested[i] == id) return;
    c.requested[c.requested_count++] = static_cast<int16_t>(id);
    c.requested[c.requested_count] = KW_END;
}

void copy_text(char* to, size_t size, const char* from) {
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

bool is_print(const IppConnection& c) {
    return c.operation == OP_PRINT_JOB || c.operation == OP_VALIDATE_JOB;
}

// One attribute after the target; 0 when it decides the status.
int operation_attr(IppConnection& c, int name) {
    if (c.additional) {
        if (name == KW_REQUESTED_ATTRIBUTES) add_requested(c, c.value);
        return 1;
    }
    switch (name) {
    case KW_REQUESTING_USER_NAME:
        copy_text(c.user, sizeof c.user, c.text);
        return 1;
    case KW_REQUESTED_ATTRIBUTES:
        if (!takes_requested(c.operation)) return fail(c, IPP_BAD_REQUEST);
        add_requested(c, c.value);
        return 1;
    case KW_UNKNOWN:
        ipp_note_unknown(c, c.text);
        return 1;
    default:
        break;
    }
    if (is_print(c)) {
        switch (name) {
        case KW_COMPRESSION:
            return c.value == KW_NONE ? 1 : fail(c, IPP_COMPRESSION_NOT_SUPPORTED);
        case KW_DOCUMENT_FORMAT:
        case KW_DOCUMENT_NAME:
            return 1;
        case KW_JOB_NAME:
            if (c.new_job) job_set_name(c.new_job, c.text);
            return 1;
        case KW_IPP_ATTRIBUTE_FIDELITY:
            c.fidelity = c.value != 0;
            return 1;
        default:
            break;
        }
    }
    if ((c.operation == OP_CANCEL_JOB || c.operation == OP_GET_JOB_ATTRIBUTES) &&
        name == KW_JOB_ID) {
        c.job_id = c.value;
        return 1;
    }
    if (c.operation == OP_GET_JOBS) {
        switch (name) {
        case KW_LIMIT:
            c.limit = c.value;
            return 1;
        case KW_WHICH_JOBS:
            c.which_completed = c.value == KW_COMPLETED;
            return 1;
        case KW_MY_JOBS:
            c.my_jobs = c.value != 0;
            return 1;
        default:
            break;
        }
    }
    if (c.operation == OP_CREATE_JOB_SUBSCRIPTIONS && name == KW_NOTIFY_JOB_ID) {
        c.job_id = c.value;
        return 1;
    }
    if (c.operation == OP_GET_SUBSCRIPTIONS) {
        switch (name) {
        case KW_NOTIFY_JOB_ID:
            c.notify_job_id = c.value;
            return 1;
        case KW_MY_SUBSCRIPTIONS:
            c.my_subscriptions = c.value != 0;
            return 1;
        case KW_LIMIT:
            c.limit = c.value;
            return 1;
        default:
            break;
        }
    }
    if (names_subscription(c.operation) && name == KW_NOTIFY_SUBSCRIPTION_ID) {
        c.subscription_id = c.value;
        return 1;
    }
    // Renew-Subscription may carry its lease among the operation attributes.
    if (c.operation == OP_RENEW_SUBSCRIPTION && name == KW_NOTIFY_LEASE_DURATION) {
        c.renew_lease = c.value;
        return 1;
    }
    if (c.operation == OP_GET_PRINTER_ATTRIBUTES && name == KW_DOCUMENT_FORMAT)
        return ipp_format_supported(c.printer, c.value) ? 1 : fail(c, IPP_FORMAT_NOT_SUPPORTED);
    ipp_note_unsupported(c, name);
    return 1;
}

// Cancel-Job, Get-Job-Attributes and Create-Job-Subscriptions name their job by "job-id"
// ("notify-job-id") when the URI did not.
int job_target(IppConnection& c) {
    if (names_subscription(c.operation) && c.subscription_id < 0) return fail(c, IPP_BAD_REQUEST);
    bool cancel = c.operation == OP_CANCEL_JOB || c.operation == OP_CREATE_JOB_SUBSCRIPTIONS;
    if (!cancel && c.operation != OP_GET_JOB_ATTRIBUTES) return 1;
    if (!c.job) {
        if (c.job_id <= 0) return fail(c, IPP_BAD_REQUEST);
        c.job = job_find(static_cast<uint32_t>(c.job_id));
        if (!c.job) return fail(c, IPP_NOT_FOUND);
        if (c.operation == OP_CREATE_JOB_SUBSCRIPTIONS && !c.job->physical)
            c.printer = c.job->printer;
    }
    if (cancel && job_finished(c.job)) return fail(c, IPP_NOT_POSSIBLE);
    return 1;
}

void run_subscription_operation(IppConnection& c) {
    switch (c.operation) {
    case OP_GET_SUBSCRIPTION_ATTRIBUTES:
        return ipp_get_subscription_attributes(c);
    case OP_GET_SUBSCRIPTIONS:
        return ipp_get_subscriptions(c);
    case OP_RENEW_SUBSCRIPTION:
        return ipp_renew_subscription(c);
    case OP_CANCEL_SUBSCRIPTION:
        return ipp_cancel_subscription(c);
    default:
        return;
    }
}

// A Print-Job at its printer (printing or waiting for the port), in either server (port 631 or
// the web server's IPP paths), its client's address and the order it came in; one per task
// at most.
struct AtPrinter {
    const IppConnection* connection = nullptr;
    in6_addr address{};
    uint32_t order = 0;
};
AtPrinter g_at_printers[TASK_MAX];
uint32_t g_arrivals = 0; // Print-Jobs that went to their printers so far

// The client as the services' per-address rule counts it (an IPv6 host by its /64).
in6_addr client_address(const IppConnection& c) {
    const Socket* s = c.msg->stream.socket;
    return s ? service_peer_address(s->peer) : in6_addr{};
}

const AtPrinter* at_printer_of(const IppConnection& c) {
    for (const AtPrinter& p : g_at_printers)
        if (p.connection == &c) return &p;
    return nullptr;
}

// Whether the Print-Jobs at printers that came before `order` and whose clients still wait
// for their answer fill the share of all clients or of `address`. An answered job no longer
// holds its client, however long its data still drains into the port.
bool shares_full(const in6_addr& address, uint32_t order) {
    int all = 0;
    int of_address = 0;
    for (const AtPrinter& p : g_at_printers) {
        if (!p.connection || p.connection->sent || p.order >= order) continue;
        ++all;
        if (memcmp(&p.address, &address, sizeof address) == 0) ++of_address;
    }
    return all >= IPP_JOBS_AT_PRINTERS_MAX || of_address >= IPP_JOBS_PER_CLIENT_MAX;
}

// Whether a job's wait for the port of `printer` would be long (see IPP_WAIT_LONG); `others`
// are the jobs already waiting for it besides this one.
bool wait_is_long(int printer, int others) {
    if (port_open(printer, OPEN_ERRORS, -1) < 0) return true; // an error stops the printer
    return port_held_for(printer) >= IPP_WAIT_LONG || others >= IPPD_LIMIT;
}

// Whether a Print-Job goes to its printer: at once when its port is free for it, to wait its
// turn when the wait is short, else only while few Print-Jobs at printers wait for their
// answer, and fewer still of its client's. The others are answered server-error-busy and try
// again later, so that jobs stuck at a printer never take the tasks of the IPP service from
// the requests that ask for the printer's or the jobs' state, those of their clients included.
bool print_job_admitted(const IppConnection& c) {
    if (port_open(c.printer, OPEN_TEST, -1) >= 0) return true;
    if (!wait_is_long(c.printer, port_waiting(c.printer))) return true;
    return !shares_full(client_address(c), UINT32_MAX);
}

void print_job(IppConnection& c) {
    AtPrinter* slot = nullptr;
    for (AtPrinter& p : g_at_printers)
        if (!p.connection && !slot) slot = &p;
    if (slot) *slot = AtPrinter{&c, client_address(c), ++g_arrivals};
    ipp_print_job(c);
    if (slot) slot->connection = nullptr;
}

} // namespace

const uint16_t IPP_OPERATIONS[] = {OP_PRINT_JOB,
                                   OP_VALIDATE_JOB,
                                   OP_CANCEL_JOB,
                                   OP_GET_JOB_ATTRIBUTES,
                                   OP_GET_JOBS,
                                   OP_GET_PRINTER_ATTRIBUTES,
                                   OP_CREATE_PRINTER_SUBSCRIPTIONS,
                                   OP_CREATE_JOB_SUBSCRIPTIONS,
                                   OP_GET_SUBSCRIPTION_ATTRIBUTES,
                                   OP_GET_SUBSCRIPTIONS,
                                   OP_RENEW_SUBSCRIPTION,
                                   OP_CANCEL_SUBSCRIPTION,
                                   0x9000};

bool ipp_operation_supported(int operation) {
    for (const uint16_t* op = IPP_OPERATIONS; *op != 0x9000; ++op)
        if (*op == operation) return true;
    return false;
}

int ipp_operation_attrs(IppConnection& c, int group_tag) {
    if (group_tag != TAG_OPERATION) return fail(c, IPP_BAD_REQUEST);
    if (ipp_read_attribute(c) != KW_ATTRIBUTES_CHARSET || c.tag != TAG_CHARSET)
        return fail(c, IPP_BAD_REQUEST);
    if (!charset_supported(c.value)) return fail(c, IPP_CHARSET_NOT_SUPPORTED);
    c.charset = c.value;
    if (ipp_read_attribute(c) != KW_ATTRIBUTES_NATURAL_LANGUAGE) return fail(c, IPP_BAD_REQUEST);
    if (is_print(c) && !c.access) return fail(c, IPP_FORBIDDEN);
    if (!target(c, ipp_read_attribute(c))) return 0;
    if (c.operation == OP_PRINT_JOB && !new_job(c)) return 0;
    copy_text(c.user, sizeof c.user, "anonymous");
    for (int name = ipp_read_attribute(c); name != KW_END; name = ipp_read_attribute(c))
        if (!operation_attr(c, name)) return 0;
    if (c.malformed) return fail(c, IPP_BAD_REQUEST);
    return job_target(c);
}

void IppConnection::reset_request() {
    status = IPP_OK;
    job_id = -1;
    job = nullptr;
    printer = -1;
    fidelity = which_completed = my_jobs = 0;
    malformed = 0;
    limit = 64;
    charset = KW_UTF_8;
    subscription_id = -1;
    notify_job_id = -1;
    my_subscriptions = 0;
    renew_lease = -1;
    ipp_subscriptions_release(*this);
    requested_count = unsupported_count = 0;
    requested_given = 0;
    requested[0] = unsupported[0] = KW_END;
    unknown_used = 0;
    unknown[0] = '\0';
    next_tag = -1;
}

void ipp_dispatch(IppConnection& c) {
    c.reset_request();
    int go = ipp_read_request(c);
    if (go) ipp_subscriptions_attach(c);
    if (go && c.operation == OP_PRINT_JOB) {
        if (print_job_admitted(c)) return print_job(c);
        ipp_subscriptions_drop(c); // its subscriptions would follow a job that never came
        c.status = IPP_BUSY;
        go = 0;
    }
    if (go) run_subscription_operation(c);
    if (c.new_job) {
        // A refused Print-Job hands its record back unused.
        job_release(c.new_job);
        job_to_history(c.new_job);
        c.new_job = nullptr;
        c.job = nullptr;
    }
    if (go && c.operation == OP_CANCEL_JOB) job_cancel(c.job);
}

bool ipp_print_job_may_wait(const IppConnection& c) {
    const AtPrinter* self = at_printer_of(c);
    if (!self || !wait_is_long(c.printer, port_waiting(c.printer) - 1)) return true;
    return !shares_full(self->address, self->order);
}
