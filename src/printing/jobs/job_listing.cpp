// The job history (HTML or text) and the HTML accounting table, written into a caller's
// buffer of fixed capacity.
#include "base/html_escape.h"
#include "base/html_row.h"
#include "params/params.h"
#include "ui/ui.h"
#include "base/text_out.h"
#include "kernel/registry.h"
#include "printing/jobs/job_internal.h"
#include "printing/ports/port_names.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Walks the job list from its head and writes one row for each listed job, until the list ends or
// a row no longer fits. Both pages hold back the length of their closing text on each earlier
// write, so a page cut short still ends properly. The history page can also change the jobs: for
// recipient 0 or 1 it sets the accounted flag of each row written and lowers that recipient's
// count, while the accounting page only displays these values. Creation times come from the
// providers registered here.
Registry<JobClockText> g_clock_texts{"job clock text"};

const char* ui(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// Two states have fixed English texts; the others shown go through ui() and follow the UI
// language. A state without a case gives an empty text, not null, so the result can go straight to
// a %s.
const char* status_text(int32_t state) {
    switch (state) {
    case JOB_PENDING:
        return ui(TXT_PENDING);
    case JOB_PENDING_HELD:
        return "pending held";
    case JOB_PROCESSING:
        return ui(TXT_PROCESSING);
    case JOB_STOPPED:
        return ui(TXT_PROCESSING_STOPPED);
    case JOB_CANCELED:
        return "cancelled";
    case JOB_ABORTED:
        return ui(TXT_ABORTED);
    case JOB_COMPLETED:
        return ui(TXT_COMPLETED);
    default:
        return "";
    }
}

// Port of a job: the logical printer's printer port, or the port itself for a
// physical-port job.
const char* job_port_name(const PrintJob* job) {
    // For a physical job the printer field already is the port number. Otherwise it indexes
    // g_params.lp, and the mask keeps that index within 0 to 7, since job_init stores the number
    // unchecked: 9 would read entry 1.
    int port = job->physical ? job->printer : g_params.lp[job->printer & 7].prt_port;
    return port_name(port);
}

// Leaves an empty text when no registered provider has a format function, so callers can print the
// result either way. The cast comes before the multiplication so that the product is computed as
// Ticks, not in the type of creation_time.
void creation_text(const PrintJob* job, char* out, size_t size) {
    out[0] = '\0';
    if (const JobClockText* clock = g_clock_texts.first_with(&JobClockText::format))
        clock->format(out, size, static_cast<Ticks>(job->creation_time) * 100, "%FT%T%z %Z");
}

// Seconds from creation to completion, or up to now while the job is unfinished. The result is at
// least 1: a job created and completed at second 500 gives 0 and shows as 1, and a clock set back
// cannot give a negative duration.
long duration_of(const PrintJob* job) {
    int32_t end = job_finished(job) ? job->completion_time : job_detail::now_seconds();
    long seconds = static_cast<long>(end) - job->creation_time;
    return seconds < 1 ? 1 : seconds;
}

// The same state test as in job_find, so a job that is listed here can also be found by its id.
bool listed(const PrintJob* job) {
    return job->state > JOB_UNUSED;
}

// Decides whether the history has a port column. Heading, widths and rows must all ask this same
// question, or the cells shift against their titles.
bool several_ports() {
    return g_product.printer_ports != 1;
}

// One history row: the fields every format shows.
struct Row {
    const PrintJob* job;
    const char* status;
    const char* port;
    // For HTML, name and sender must already be escaped when the row reaches history_row, which
    // prints them as they are. They are borrowed pointers, so their buffers must live until the
    // row is written.
    const char* name;
    const char* sender;
    char created[64];
};

// Writes one row in one of four layouts, HTML or text, with or without the port. The argument
// order must match history_heading. False means that the row did not fit.
bool history_row(TextOut& out, size_t reserve, bool html, const Row& r) {
    const PrintJob* job = r.job;
    const char* protocol = job_protocol_name(job->protocol);
    // Rounded up, so that a small job does not show as 0: 1 byte gives 1, 1024 give 1, 1025 give
    // 2, and only 0 bytes give 0.
    uint64_t kbytes = (job->bytes + 1023) / 1024;
    long pages = job->pages;
    long seconds = duration_of(job);
    if (html && several_ports())
        return out.put_whole(reserve,
                             "<TR ALIGN=CENTER><TD>%u<TD>%s<TD>%s<TD>%s<TD>%s<TD>%s<TD>%" PRIu64
                             "<TD>%ld<TD>%s<TD>%ld\n",
                             job->id, r.status, r.port, protocol, r.name, r.sender, kbytes, pages,
                             r.created, seconds);
    if (html)
        return out.put_whole(
            reserve,
            "<TR ALIGN=CENTER><TD>%u<TD>%s<TD>%s<TD>%s<TD>%s<TD>%" PRIu64 "<TD>%ld<TD>%s<TD>%ld\n",
            job->id, r.status, protocol, r.name, r.sender, kbytes, pages, r.created, seconds);
    if (several_ports())
        return out.put_whole(reserve, " %u; %s; %s; %s; %s; %s; %" PRIu64 "; %ld; %s; %ld\r\n",
                             job->id, r.status, r.port, protocol, r.name, r.sender, kbytes, pages,
                             r.created, seconds);
    return out.put_whole(reserve, " %u; %s; %s; %s; %s; %" PRIu64 "; %ld; %s; %ld\r\n", job->id,
                         r.status, protocol, r.name, r.sender, kbytes, pages, r.created, seconds);
}

// The table start and heading; false when they do not fit.
bool history_heading(TextOut& out, size_t reserve, bool html) {
    if (html) {
        bool ok = out.put_whole(reserve, "%s",
                                "<table border=\"0\" cellpadding=\"2\" "
                                "style='font-size:80%'><tbody valign=\"top\">\n");
        // The lists carry no count; the 0 ends them. The second has one more 80, in third place,
        // for the port column.
        static const int one[] = {20, 80, 60, 150, 150, 40, 40, 210, 0};
        static const int several[] = {20, 80, 80, 60, 150, 150, 40, 40, 210, 0};
        char widths[256];
        html_th_row(widths, sizeof widths, several_ports() ? several : one);
        ok = ok && out.put_whole(reserve, "%s", widths);
        if (several_ports())
            return ok &&
                   out.put_whole(
                       reserve,
                       "<TR ALIGN=CENTER><TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<br>%s<TH>%s"
                       "<TH>%s<TH>%s<br>%s\n",
                       ui(TXT_NUMBER), ui(TXT_STATUS), ui(TXT_PRINTER_PORT_TITLE), ui(TXT_PROTOCOL),
                       ui(TXT_NAME), ui(TXT_SENDER), ui(TXT_SIZE), ui(TXT_KBYTE_UNIT),
                       ui(TXT_PAGES), ui(TXT_CREATION_TIME), ui(TXT_DURATION),
                       ui(TXT_SECONDS_UNIT));
        return ok && out.put_whole(
                         reserve,
                         "<TR ALIGN=CENTER><TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<br>%s<TH>%s<TH>%s"
                         "<TH>%s<br>%s\n",
                         ui(TXT_NUMBER), ui(TXT_STATUS), ui(TXT_PROTOCOL), ui(TXT_NAME),
                         ui(TXT_SENDER), ui(TXT_SIZE), ui(TXT_KBYTE_UNIT), ui(TXT_PAGES),
                         ui(TXT_CREATION_TIME), ui(TXT_DURATION), ui(TXT_SECONDS_UNIT));
    }
    if (several_ports())
        return out.put_whole(reserve, " %s; %s; %s; %s; %s; %s; %s[Kbyte]; %s; %s; %s[seconds]\r\n",
                             "No.", "Status", "Port", "Protocol", "Name", "Sender", "Size", "Pages",
                             "Creation time", "Duration");
    return out.put_whole(reserve, " %s; %s; %s; %s; %s; %s[Kbyte]; %s; %s; %s[seconds]\r\n", "No.",
                         "Status", "Protocol", "Name", "Sender", "Size", "Pages", "Creation time",
                         "Duration");
}

// Status text of a row: English in the text format, the UI language in HTML.
const char* row_status(const PrintJob* job, bool html) {
    if (html) return status_text(job->state);
    // The English setting lasts as long as this object. The return expression is evaluated before
    // the object is destroyed, so the lookup in status_text still happens under it.
    EnglishTexts english;
    return status_text(job->state);
}

} // namespace

// Until a provider with a format function is added, both pages show empty creation times.
bool job_clock_text_add(JobClockText* provider) {
    return g_clock_texts.add(provider);
}

void job_clock_text_remove(JobClockText* provider) {
    g_clock_texts.remove(provider);
}

// The protocol number is the index, so the order of the names must not change and new ones go at
// the end. Numbers outside 0 to 10 give "Unknown", as 9 does; JOB_PROTO_RESET and other odd values
// therefore need no check by the caller.
const char* job_protocol_name(int32_t protocol) {
    static const char* const names[] = {
        "IPP",       "TCP/IP", "LPR",         "FTP",     "NetBIOS",        "HTTP",
        "ThinPrint", "EMail",  "ThinPrintCS", "Unknown", "LRS-SecurePrint"};
    if (protocol < 0 || protocol >= static_cast<int32_t>(std::size(names))) return "Unknown";
    return names[protocol];
}

// Returns the length of the text written. Any format other than JOB_LIST_HTML gives text.
// Recipient 0 or 1 gets only the jobs not yet accounted to it, and these are marked as they are
// written; any other value lists all of them and marks nothing.
int job_history_page(char* buffer, size_t capacity, int format, uint32_t* last_id, int recipient) {
    bool html = format == JOB_LIST_HTML;
    const char* end = html ? "</tbody></TABLE>\n" : "\r\n";
    size_t reserve = strlen(end);
    TextOut out(buffer, capacity);
    // Stays 0 when no row is written. Otherwise it ends as the id of the last row on the page,
    // which need not be the highest id, as job_init puts new jobs at the head of the list.
    if (last_id) *last_id = 0;
    bool room = history_heading(out, reserve, html);
    Node* head = job_list();
    for (Node* node = head->next; room && node != head; node = node->next) {
        auto* job = static_cast<PrintJob*>(node);
        if (!listed(job)) continue;
        bool for_recipient = recipient == 0 || recipient == 1;
        if (for_recipient && job->accounted[recipient]) continue;
        Row row{job, row_status(job, html), job_port_name(job), job->name, nullptr, {}};
        // Declared outside the HTML branch because row keeps pointers into these buffers until
        // history_row has run. Six bytes for each of 128 characters is the length of an entity
        // such as &quot;.
        char name[128 * 6];
        char sender[128 * 6];
        // Points to the static text that job_user_at_host and job_uri share, so the row must be
        // written before either is called again. In HTML the escaped copy replaces it.
        row.sender = job_user_at_host(job);
        if (html) {
            row.name = html_escape(job->name, name, sizeof name);
            row.sender = html_escape(row.sender, sender, sizeof sender);
        }
        creation_text(job, row.created, sizeof row.created);
        // Must come before the marking below: a job whose row did not fit stays unaccounted, and
        // the recipient's next call can still deliver it.
        if (!history_row(out, reserve, html, row)) break; // full: the rest stays unlisted
        if (last_id) *last_id = job->id;
        if (for_recipient) {
            job->accounted[recipient] = 1;
            int& count = job_detail::g_account_count[recipient];
            // The guard keeps the count from going below 0, as in uncount_unreported.
            if (count > 0) --count;
        }
    }
    // With a reserve of 0 this may use the space held back so far, 17 bytes for HTML and 2 for
    // text. It is also written when the heading did not fit and the loop was skipped.
    out.put_whole(0, "%s", end);
    return static_cast<int>(out.length);
}

// Shows each listed job whatever its accounted flags, and changes neither flags nor counts, so it
// can be called at any time without taking jobs from a recipient. Sizes are in bytes here, not
// rounded to Kbytes as in the history.
int job_accounting_page(char* buffer, size_t capacity) {
    const char* end = "</tbody></TABLE>\n";
    size_t reserve = strlen(end);
    TextOut out(buffer, capacity);
    bool room =
        out.put_whole(reserve, "<p> So far not accounted jobs: Recipient0 : %d Recipient1 : %d <p>",
                      job_detail::g_account_count[0], job_detail::g_account_count[1]);
    room = room && out.put_whole(reserve, "%s",
                                 "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    static const int widths[] = {50, 100, 100, 100, 150, 150, 100, 100, 100, 100, 0};
    char row[256];
    html_th_row(row, sizeof row, widths);
    room = room && out.put_whole(reserve, "%s", row);
    room =
        room && out.put_whole(
                    reserve,
                    "<TR ALIGN=CENTER><TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<br>%s<TH>%s<TH>%s"
                    "<TH>%s<br>%s<TH>Accounted\n",
                    ui(TXT_NUMBER), ui(TXT_STATUS), ui(TXT_PRINTER_PORT_TITLE), ui(TXT_PROTOCOL),
                    ui(TXT_NAME), ui(TXT_SENDER), ui(TXT_SIZE), ui(TXT_BYTE_UNIT), ui(TXT_PAGES),
                    ui(TXT_CREATION_TIME), ui(TXT_DURATION), ui(TXT_SECONDS_UNIT));
    Node* head = job_list();
    for (Node* node = head->next; room && node != head; node = node->next) {
        auto* job = static_cast<PrintJob*>(node);
        if (!listed(job)) continue;
        char name[128 * 6];
        char sender[128 * 6];
        char created[64];
        html_escape(job->name, name, sizeof name);
        // The shared text of job_user_at_host is escaped into a local buffer at once, so later
        // calls cannot change this row.
        html_escape(job_user_at_host(job), sender, sizeof sender);
        creation_text(job, created, sizeof created);
        // The last cell shows the flags of recipients 0 and 1: (1,0) means that only recipient 0
        // has had the job. The first row that does not fit ends the table.
        if (!out.put_whole(reserve,
                           "<TR ALIGN=CENTER><TD>%u<TD>%s<TD>%s<TD>%s<TD>%s<TD>%s<TD>%" PRIu64
                           "<TD>%ld<TD>%s<TD>%ld<TD>(%d,%d)\n",
                           job->id, status_text(job->state), job_port_name(job),
                           job_protocol_name(job->protocol), name, sender, job->bytes,
                           static_cast<long>(job->pages), created, duration_of(job),
                           job->accounted[0], job->accounted[1]))
            break;
    }
    out.put_whole(0, "%s", end);
    return static_cast<int>(out.length);
}
