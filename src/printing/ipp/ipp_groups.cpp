// The job and printer groups of a response, by the attributes the request asked for.
#include <cstdio>
#include <cstring>

#include "io/tls_session.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"
#include "printing/ports/ports.h"

namespace {

// Builds the attribute groups that follow the operation group in a response, by the operation in
// the connection. ipp_operation_groups picks the writer, and that writer opens a Group and passes
// each requested id to job_attr or printer_attr, which either expands a set such as "all" or
// writes one attribute. The Group keeps both paths free of duplicates and puts its tag out only
// when an attribute is accepted. The KW_END-terminated tables give the members of the sets and
// their order on the wire, and the loops over them rely on that terminator. Output goes to the
// response body of the IppConnection, so the order of calls is the order the client sees.
const int JOB_DESCRIPTION[] = {KW_ATTRIBUTES_CHARSET,
                               KW_ATTRIBUTES_NATURAL_LANGUAGE,
                               KW_JOB_URI,
                               KW_JOB_ID,
                               KW_JOB_PRINTER_URI,
                               KW_JOB_NAME,
                               KW_JOB_ORIGINATING_USER_NAME,
                               KW_JOB_STATE,
                               KW_JOB_STATE_REASONS,
                               KW_END};
// Added to a job's description only for versions above 1.0. A 1.0 client that asks for one of
// these by name still gets it, because job_attr checks the version only when it expands a set.
const int JOB_DESCRIPTION_1_1[] = {KW_TIME_AT_CREATION, KW_TIME_AT_PROCESSING, KW_TIME_AT_COMPLETED,
                                   KW_JOB_PRINTER_UP_TIME, KW_END};
// Serves two purposes: the order in which a full printer description is written, and, with the two
// tables after it, the list printer_known accepts. A new printer attribute that goes through the
// second switch of printer_attr needs an entry here as well as its case, or it is dropped before
// the switch.
const int PRINTER_DESCRIPTION[] = {KW_PRINTER_URI_SUPPORTED,
                                   KW_URI_SECURITY_SUPPORTED,
                                   KW_PRINTER_NAME,
                                   KW_PRINTER_DEVICE_ID,
                                   KW_PRINTER_MAKE_AND_MODEL,
                                   KW_PRINTER_STATE,
                                   KW_PRINTER_STATE_REASONS,
                                   KW_OPERATIONS_SUPPORTED,
                                   KW_CHARSET_CONFIGURED,
                                   KW_CHARSET_SUPPORTED,
                                   KW_NATURAL_LANGUAGE_CONFIGURED,
                                   KW_GENERATED_NATURAL_LANGUAGE_SUPPORTED,
                                   KW_DOCUMENT_FORMAT_DEFAULT,
                                   KW_DOCUMENT_FORMAT_SUPPORTED,
                                   KW_PRINTER_IS_ACCEPTING_JOBS,
                                   KW_PDL_OVERRIDE_SUPPORTED,
                                   KW_PRINTER_UP_TIME,
                                   KW_COMPRESSION_SUPPORTED,
                                   KW_END};
const int PRINTER_DESCRIPTION_1_1[] = {KW_URI_AUTHENTICATION_SUPPORTED, KW_IPP_VERSIONS_SUPPORTED,
                                       KW_QUEUED_JOB_COUNT, KW_END};
// Written for every version, unlike the 1.1 table, whenever the printer description or "all" is
// asked for.
const int PRINTER_NOTIFY[] = {KW_NOTIFY_SCHEMES_SUPPORTED,
                              KW_NOTIFY_EVENTS_DEFAULT,
                              KW_NOTIFY_EVENTS_SUPPORTED,
                              KW_NOTIFY_MAX_EVENTS_SUPPORTED,
                              KW_NOTIFY_LEASE_DURATION_DEFAULT,
                              KW_NOTIFY_LEASE_DURATION_SUPPORTED,
                              KW_END};
const int EVENTS_SUPPORTED[] = {KW_PRINTER_STATE_CHANGED,
                                KW_PRINTER_STOPPED,
                                KW_JOB_STATE_CHANGED,
                                KW_JOB_CREATED,
                                KW_JOB_COMPLETED,
                                KW_JOB_STOPPED,
                                KW_END};
const int EVENTS_DEFAULT[] = {KW_PRINTER_STATE_CHANGED, KW_JOB_STATE_CHANGED, KW_END};
// Candidates in the order they are offered; ipp_format_supported decides for each printer which of
// them are really listed.
const int FORMATS[] = {KW_APPLICATION_OCTET_STREAM,
                       KW_TEXT_PLAIN,
                       KW_APPLICATION_POSTSCRIPT,
                       KW_APPLICATION_PDF,
                       KW_APPLICATION_PCL,
                       KW_APPLICATION_PCLXL,
                       KW_END};

// Text for the client, sent as printer-message-from-operator beside a false
// printer-is-accepting-jobs.
const char* const FORBIDDEN_MESSAGE =
    "The ipp client is not part of the ip-sender table and therefor not permitted to print "
    "jobs !";

// One response group: its tag goes out before its first attribute, attributes once each.
struct Group {
    IppConnection& c;
    int tag;
    bool open = false;
    // Indexed by keyword id. Each Group starts with it cleared, so attributes may repeat between
    // two jobs of a list but not within one job.
    bool written[IPP_KEYWORD_COUNT] = {};

    // True when the attribute is to be written now (the group tag is out then).
    bool take(int id) {
        // A repeated id is refused here, which lets sets and single names overlap. For a request
        // of job-id and then "all", job-id goes out first and is skipped when the job description
        // reaches it.
        if (id < 0 || id >= IPP_KEYWORD_COUNT || written[id]) return false;
        written[id] = true;
        // The tag waits for the first accepted attribute, so a group in which nothing is accepted
        // leaves no empty group in the response. Callers should take an id only once they know
        // they have a value for it.
        if (!open) ipp_write_u8(c, static_cast<uint32_t>(tag));
        open = true;
        return true;
    }
};

// A negative time means the event has not happened: the attribute is still written, but with the
// no-value tag in place of an integer. Zero counts as a real time.
void time_attr(Group& g, int name, int32_t seconds) {
    if (!g.take(name)) return;
    if (seconds < 0)
        ipp_write_int_attr(g.c, TAG_NO_VALUE, name, 0);
    else
        ipp_write_int_attr(g.c, TAG_INTEGER, name, seconds);
}

// The logical printer of a job; a job sent to a printer port belongs to the first printer
// on that port.
int logical_printer(const PrintJob* job) {
    // For a job that is not physical, job->printer is already a logical number and the mask keeps
    // it in 0..7. For a physical one it is a port number and must be looked up in the parameters.
    if (!job->physical) return job->printer & 7;
    for (int i = 0; i < 8; ++i)
        if (g_params.lp[i].prt_port == job->printer) return i;
    // No logical printer uses the port any more or ever did, so the first printer stands in and
    // the caller still gets a valid index.
    return 0;
}

// The job's printer URI: a job that came by another protocol than IPP takes its printer's.
const char* printer_uri_of(const IppConnection& c, const PrintJob* job) {
    if (job->printer_uri[0]) return job->printer_uri;
    return ipp_printer_uri(logical_printer(job), c.version, 0);
}

void job_attr(Group& g, PrintJob* job, int id);

// Calls back into job_attr for each member. The recursion stops after one level because the tables
// hold no set ids; adding KW_ALL or KW_JOB_DESCRIPTION to one of them would make it endless.
void job_attr_list(Group& g, PrintJob* job, const int* ids) {
    for (; *ids != KW_END; ++ids)
        job_attr(g, job, *ids);
}

void job_attr(Group& g, PrintJob* job, int id) {
    IppConnection& c = g.c;
    switch (id) {
    case KW_JOB_DESCRIPTION:
    case KW_ALL:
        job_attr_list(g, job, JOB_DESCRIPTION);
        // 0x0100 is version 1.0, so 1.1 (0x0101) and 2.0 (0x0200) get the additional table.
        if (c.version > 0x0100) job_attr_list(g, job, JOB_DESCRIPTION_1_1);
        return;
    case KW_TIME_AT_CREATION:
        return time_attr(g, id, job->creation_time);
    case KW_TIME_AT_PROCESSING:
        return time_attr(g, id, job->processing_time);
    case KW_TIME_AT_COMPLETED:
        return time_attr(g, id, job->completion_time);
    default:
        break;
    }
    // The ids are checked before take() so that an unknown or printer-only keyword neither opens
    // the job group nor marks anything as written. An attribute added to the switch below must be
    // added here too.
    bool known = id == KW_ATTRIBUTES_CHARSET || id == KW_ATTRIBUTES_NATURAL_LANGUAGE ||
                 id == KW_JOB_URI || id == KW_JOB_ID || id == KW_JOB_PRINTER_URI ||
                 id == KW_JOB_NAME || id == KW_JOB_ORIGINATING_USER_NAME || id == KW_JOB_STATE ||
                 id == KW_JOB_STATE_REASONS || id == KW_JOB_PRINTER_UP_TIME ||
                 id == KW_JOB_MEDIA_SHEETS_COMPLETED;
    if (!known || !g.take(id)) return;
    switch (id) {
    case KW_ATTRIBUTES_CHARSET:
        return ipp_write_keyword_attr(c, TAG_CHARSET, id, c.charset);
    case KW_ATTRIBUTES_NATURAL_LANGUAGE:
        return ipp_write_keyword_attr(c, TAG_LANGUAGE, id, KW_EN_US);
    case KW_JOB_URI: {
        char uri[96];
        // The job's URI is its printer's URI with the job number appended, so job 12 ends in
        // "/job12". A longer result is cut to the buffer, 95 characters and the NUL.
        snprintf(uri, sizeof uri, "%s/job%u", printer_uri_of(c, job), job->id);
        return ipp_write_text_attr(c, TAG_URI, id, uri);
    }
    case KW_JOB_ID:
        return ipp_write_int_attr(c, TAG_INTEGER, id, static_cast<int32_t>(job->id));
    case KW_JOB_PRINTER_URI:
        return ipp_write_text_attr(c, TAG_URI, id, printer_uri_of(c, job));
    case KW_JOB_NAME:
        return ipp_write_text_attr(c, TAG_NAME, id, job->name);
    case KW_JOB_ORIGINATING_USER_NAME:
        return ipp_write_text_attr(c, TAG_NAME, id, job->user);
    case KW_JOB_STATE:
        return ipp_write_int_attr(c, TAG_ENUM, id, job->state);
    case KW_JOB_STATE_REASONS:
        return ipp_write_keyword_attr(c, TAG_KEYWORD, id, KW_JOB_OUTGOING);
    case KW_JOB_PRINTER_UP_TIME:
        return ipp_write_int_attr(c, TAG_INTEGER, id, static_cast<int32_t>(ipp_up_time()));
    default: // job-media-sheets-completed: never negative
        return ipp_write_int_attr(c, TAG_INTEGER, id, job->pages > 0 ? job->pages : 0);
    }
}

// "printer-make-and-model" text: manufacturer and model; false when there is none.
bool make_and_model(int port, char* text, size_t size) {
    // An empty manufacturer or a missing model gives no text at all, so the caller leaves the
    // attribute out instead of sending half a name.
    const char* make = port_manufacturer(port);
    const char* model = port_model(port);
    if (!make || !make[0] || !model) return false;
    // For this one manufacturer the model is used alone; for others the manufacturer is put in
    // front with a blank between.
    int n = strcmp(make, "Hewlett-Packard") == 0 ? snprintf(text, size, "%s", model)
                                                 : snprintf(text, size, "%s %s", make, model);
    // snprintf returns the length the full text would have had, so a text that was cut counts as
    // none. With the caller's 128 bytes, 127 characters pass and 128 do not.
    return n > 0 && static_cast<size_t>(n) < size;
}

void printer_attr(Group& g, int id);

// Keeps ids without a printer value, job keywords among them, from opening the printer group. The
// ids printer_attr handles in its first switch never get here.
bool printer_known(int id) {
    for (const int* p = PRINTER_DESCRIPTION; *p != KW_END; ++p)
        if (*p == id) return true;
    for (const int* p = PRINTER_DESCRIPTION_1_1; *p != KW_END; ++p)
        if (*p == id) return true;
    for (const int* p = PRINTER_NOTIFY; *p != KW_END; ++p)
        if (*p == id) return true;
    return false;
}

void keyword_list(IppConnection& c, int name, const int* ids) {
    // Only the first keyword carries the attribute name. The following ones are written with
    // KW_END, which gives an empty name and so makes them additional values of the same attribute.
    for (; *ids != KW_END; ++ids, name = KW_END)
        ipp_write_keyword_attr(c, TAG_KEYWORD, name, *ids);
}

void printer_list(Group& g, const int* ids) {
    for (; *ids != KW_END; ++ids)
        printer_attr(g, *ids);
}

// Expects that the caller has taken the id already. The three attributes are read by clients as
// parallel lists, so the number and order of values must agree: with TLS they are secure URI and
// plain URI, "tls" and "none", "none" and "none"; without it each has one value.
void uri_attrs(Group& g, int id) {
    IppConnection& c = g.c;
    // With TLS on the port each printer has a secure URI beside the plain one.
    bool secure = tls_provider_installed();
    if (id == KW_PRINTER_URI_SUPPORTED) {
        if (secure) {
            char plain[64];
            // The plain URI is copied before the secure one is fetched, so this code does not
            // depend on the first returned pointer staying intact across the second call.
            snprintf(plain, sizeof plain, "%s", ipp_printer_uri(c.printer, c.version, 0));
            ipp_write_text_attr(c, TAG_URI, id, ipp_printer_uri(c.printer, c.version, 1));
            ipp_write_text_attr(c, TAG_URI, KW_END, plain);
        } else {
            ipp_write_text_attr(c, TAG_URI, id, ipp_printer_uri(c.printer, c.version, 0));
        }
        return;
    }
    // One value per printer URI: the secure one is "tls", and none needs authentication.
    int first = id == KW_URI_SECURITY_SUPPORTED && secure ? KW_TLS : KW_NONE;
    // For the authentication attribute the first value is "none" even with TLS, because only the
    // security attribute switches to "tls".
    ipp_write_keyword_attr(c, TAG_KEYWORD, id, first);
    if (secure) ipp_write_keyword_attr(c, TAG_KEYWORD, KW_END, KW_NONE);
}

void printer_attr(Group& g, int id) {
    IppConnection& c = g.c;
    // c.printer indexes the parameters directly, so the request must have resolved its printer to
    // 0..7 before a printer group is written.
    int port = g_params.lp[c.printer].prt_port;
    char text[128];
    switch (id) {
    case KW_PRINTER_DESCRIPTION:
    case KW_ALL:
        printer_list(g, PRINTER_DESCRIPTION);
        if (c.version > 0x0100) printer_list(g, PRINTER_DESCRIPTION_1_1);
        printer_list(g, PRINTER_NOTIFY);
        return;
    case KW_PRINTER_INFO:
    case KW_PRINTER_MAKE_AND_MODEL:
        // The text is made before take(), so a printer that reports no maker or model does not
        // open the group for it. KW_PRINTER_INFO gives the same text but is in no table, so it
        // goes out only when asked for by name.
        if (make_and_model(port, text, sizeof text) && g.take(id))
            ipp_write_text_attr(c, TAG_TEXT, id, text);
        return;
    case KW_PRINTER_DEVICE_ID: {
        const char* device_id = port_device_id(port);
        if (!device_id || !device_id[0] || !g.take(id)) return;
        // The device ID is limited to the 127 characters that fit the buffer; a longer one is cut,
        // not left out.
        snprintf(text, sizeof text, "%s", device_id);
        ipp_write_text_attr(c, TAG_NAME, id, text);
        return;
    }
    case KW_PRINTER_NAME: {
        const char* model = port_model(port);
        // The fallback name counts from one, so printer 0 is "lp1". The model replaces it when the
        // port reports one, which means this attribute has a value in either case.
        snprintf(text, sizeof text, "lp%d", c.printer + 1);
        if (model && model[0]) snprintf(text, sizeof text, "%s", model);
        if (g.take(id)) ipp_write_text_attr(c, TAG_NAME, id, text);
        return;
    }
    default:
        break;
    }
    // From here on the group tag is out and the id is marked, so each case below is expected to
    // write at least one value.
    if (!printer_known(id) || !g.take(id)) return;
    switch (id) {
    case KW_PRINTER_URI_SUPPORTED:
    case KW_URI_SECURITY_SUPPORTED:
    case KW_URI_AUTHENTICATION_SUPPORTED:
        return uri_attrs(g, id);
    case KW_COMPRESSION_SUPPORTED:
        return ipp_write_keyword_attr(c, TAG_KEYWORD, id, KW_NONE);
    case KW_PRINTER_STATE:
        return ipp_write_int_attr(c, TAG_ENUM, id, ipp_printer_state(c.printer));
    case KW_PRINTER_STATE_REASONS:
        return ipp_write_keyword_attr(c, TAG_KEYWORD, id, ipp_printer_reason(c.printer));
    case KW_IPP_VERSIONS_SUPPORTED:
        ipp_write_keyword_attr(c, TAG_KEYWORD, id, KW_V1_0);
        ipp_write_keyword_attr(c, TAG_KEYWORD, KW_END, KW_V1_1);
        return ipp_write_keyword_attr(c, TAG_KEYWORD, KW_END, KW_V2_0);
    case KW_OPERATIONS_SUPPORTED:
        // The operation table ends with 0x9000, not with zero. Only its first entry carries the
        // attribute name; the rest are additional values.
        for (const uint16_t* op = IPP_OPERATIONS; *op != 0x9000; ++op)
            ipp_write_int_attr(c, TAG_ENUM, op == IPP_OPERATIONS ? id : KW_END, *op);
        return;
    case KW_CHARSET_CONFIGURED:
    case KW_CHARSET_SUPPORTED:
        return ipp_write_keyword_attr(c, TAG_CHARSET, id, KW_UTF_8);
    case KW_NATURAL_LANGUAGE_CONFIGURED:
    case KW_GENERATED_NATURAL_LANGUAGE_SUPPORTED:
        return ipp_write_keyword_attr(c, TAG_LANGUAGE, id, KW_EN_US);
    case KW_DOCUMENT_FORMAT_DEFAULT:
        return ipp_write_keyword_attr(c, TAG_MIME, id, KW_APPLICATION_OCTET_STREAM);
    case KW_DOCUMENT_FORMAT_SUPPORTED: {
        // The name is given up only after a format was really written. If the printer refuses the
        // first candidate, the next accepted one still carries the name, where a test on the table
        // position would leave the values without one.
        int name = id;
        for (const int* f = FORMATS; *f != KW_END; ++f) {
            if (!ipp_format_supported(c.printer, *f)) continue;
            ipp_write_keyword_attr(c, TAG_MIME, name, *f);
            name = KW_END;
        }
        return;
    }
    case KW_PRINTER_IS_ACCEPTING_JOBS:
        ipp_write_int_attr(c, TAG_BOOLEAN, id, c.access);
        // Written without take(): the message is in no table, so it cannot be requested by itself
        // and appears only here, at most once per group.
        if (!c.access)
            ipp_write_text_attr(c, TAG_TEXT, KW_PRINTER_MESSAGE_FROM_OPERATOR, FORBIDDEN_MESSAGE);
        return;
    case KW_QUEUED_JOB_COUNT:
        return ipp_write_int_attr(c, TAG_INTEGER, id, 0);
    case KW_PDL_OVERRIDE_SUPPORTED:
        return ipp_write_keyword_attr(c, TAG_KEYWORD, id, KW_NOT_ATTEMPTED);
    case KW_PRINTER_UP_TIME:
        return ipp_write_int_attr(c, TAG_INTEGER, id, static_cast<int32_t>(ipp_up_time()));
    case KW_NOTIFY_SCHEMES_SUPPORTED:
        return ipp_write_keyword_attr(c, TAG_KEYWORD, id, KW_MAILTO);
    case KW_NOTIFY_EVENTS_DEFAULT:
        return keyword_list(c, id, EVENTS_DEFAULT);
    case KW_NOTIFY_EVENTS_SUPPORTED:
        return keyword_list(c, id, EVENTS_SUPPORTED);
    case KW_NOTIFY_MAX_EVENTS_SUPPORTED:
        // The number of events a subscription really keeps.
        return ipp_write_int_attr(c, TAG_INTEGER, id, IPP_SUB_EVENTS);
    case KW_NOTIFY_LEASE_DURATION_DEFAULT:
        // Zero stands for a lease without end, the same meaning it has in IppSubscription, and is
        // therefore also the lower bound of the range below.
        return ipp_write_int_attr(c, TAG_INTEGER, id, 0);
    case KW_NOTIFY_LEASE_DURATION_SUPPORTED:
        return ipp_write_int_attr(c, TAG_RANGE, id, 0, IPP_LEASE_MAX);
    default:
        // Other printer attributes of the dictionary produce nothing; the tag may be out.
        return;
    }
}

void get_jobs(IppConnection& c) {
    // The list is a ring closed by its head, so an empty list has head->next equal to head and the
    // loop does not start.
    Node* head = job_list();
    int looked = 0;
    for (Node* node = head->next; node != head && looked < c.limit; node = node->next) {
        ++looked;
        auto* job = static_cast<PrintJob*>(node);
        if (c.my_jobs && strcmp(job->user, c.user) != 0) continue;
        // Compares a 0/1 flag with a truth value, so which_completed must hold exactly 0 or 1.
        // Jobs from JOB_CANCELED upwards count as finished, which relies on the numeric order of
        // the states.
        if (c.which_completed != (job->state >= JOB_CANCELED)) continue;
        ipp_write_job_attrs(c, job);
    }
}

// Extends the request's own attribute list so that a Print-Job answer holds these job attributes
// whatever the client named. It must run before the job group is written.
void add_print_job_attrs(IppConnection& c) {
    const int extra[] = {KW_JOB_URI, KW_JOB_ID, KW_JOB_STATE, KW_JOB_STATE_REASONS,
                         KW_JOB_MEDIA_SHEETS_COMPLETED};
    for (int id : extra) {
        bool present = false;
        for (int i = 0; i < c.requested_count; ++i)
            present = present || c.requested[i] == id;
        // A full list of 48 ids drops the extra one. The array has 49 elements, which leaves room
        // for the KW_END written after the loop.
        if (!present && c.requested_count < IPP_ID_LIST_MAX)
            c.requested[c.requested_count++] = static_cast<int16_t>(id);
    }
    c.requested[c.requested_count] = KW_END;
    // Without this flag ipp_write_job_attrs would ignore the list and write the whole job
    // description.
    c.requested_given = 1;
}

} // namespace

void ipp_write_job_attrs(IppConnection& c, PrintJob* job) {
    // A null job or a state outside this range produces no group, not even a tag, so callers may
    // pass the target job unchecked.
    if (!job || job->state < JOB_PENDING || job->state > JOB_COMPLETED) return;
    Group g{c, TAG_JOB};
    if (!c.requested_given && c.operation == OP_GET_JOBS) {
        // A job list names its jobs unless more was asked for.
        job_attr(g, job, KW_JOB_URI);
        return job_attr(g, job, KW_JOB_ID);
    }
    // The flag, not the count, decides on the default. A client that named only attributes unknown
    // here has the flag set with a count of zero and gets nothing, not the full description.
    if (!c.requested_given) return job_attr(g, job, KW_JOB_DESCRIPTION);
    for (int i = 0; i < c.requested_count; ++i)
        job_attr(g, job, c.requested[i]);
}

void ipp_write_printer_attrs(IppConnection& c) {
    Group g{c, TAG_PRINTER};
    if (!c.requested_given) return printer_attr(g, KW_ALL);
    for (int i = 0; i < c.requested_count; ++i)
        printer_attr(g, c.requested[i]);
}

void ipp_operation_groups(IppConnection& c) {
    switch (c.operation) {
    case OP_PRINT_JOB:
        add_print_job_attrs(c);
        // The job group goes out before the subscription groups, and is left out if the request
        // has no job.
        ipp_write_job_attrs(c, c.job);
        return ipp_write_subscription_groups(c);
    case OP_GET_JOB_ATTRIBUTES:
        return ipp_write_job_attrs(c, c.job);
    case OP_GET_JOBS:
        return get_jobs(c);
    case OP_GET_PRINTER_ATTRIBUTES:
        return ipp_write_printer_attrs(c);
    default:
        // Operations not named above, the subscription ones among them, have no job or printer
        // group to write.
        return ipp_write_subscription_groups(c);
    }
}
