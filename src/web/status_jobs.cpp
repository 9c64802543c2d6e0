// status/jobs.html with the actions cgibin/clrhistory and cgibin/pop3now.
#include <cstring>

#include "pages/status_blocks.h"
#include "printing/jobs/jobs.h"
#include "runtime/events.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"
#include "web/status_frame.h"
#include "web/status_pages.h"

namespace {

// Builds the job history page and answers two actions with a page instead of a redirect. Clearing
// the history empties the finished records and then renders the job page again; the mail poll
// fires its event and then runs the registered mail configuration generator. Both set the
// connection's page id before they render.
constexpr int PAGE_CONFIG_MAIL_ID = 60; // the mail settings of the configuration pages

} // namespace

int clear_history_button(const HttpConnection& c, char* destination) {
    // The button is written straight to the destination, outside any page writer, so it measures
    // the remaining room itself and adds nothing when none is left.
    size_t room = page_room(c, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", page_name(PAGE_CGI_CLRHISTORY),
            page_language(c.language));
    out.put("<INPUT TYPE=HIDDEN NAME=\"page\" VALUE=\"%d\">\n", static_cast<int>(c.page_id));
    out.put("<INPUT TYPE=SUBMIT VALUE=\"%s\">%s", page_text_of(TXT_CLEAN_UP_HISTORY), "");
    out.text("</FORM>\n");
    return static_cast<int>(out.length);
}

int status_jobs_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.begin(page_text_of(TXT_JOB_HISTORY_TITLE));
    uint32_t last = 0;
    p.fill([&last](char* at, size_t capacity) {
        job_history_page(at, capacity, JOB_LIST_HTML, &last, -1);
    });
    p.out.text("<hr><TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n"
               "<TR><th align=\"left\" width=\"400\"> ");
    // The button functions write at the end of the page but do not advance it; adding their length
    // makes the next text follow instead of overwriting them.
    p.out.length += clear_history_button(c, p.end());
    p.out.text("</th><th align=\"right\" width=\"400\" > ");
    p.out.length += reload_button(c, p.end());
    p.out.text("</th></TR></tbody></TABLE>\n");
    // Ends with the footer rather than finish, which would add a second reload button to the one
    // in the table above.
    return p.footer();
}

int cgi_clrhistory(HttpConnection& c) {
    // Finished, canceled and aborted jobs go; pending and printing ones stay.
    job_history_clear();
    // Set before rendering, because the clear button copies the page id into its hidden "page"
    // field.
    c.page_id = PAGE_STATUS_JOBS;
    return status_jobs_page(c);
}

int cgi_pop3now(HttpConnection& c) {
    event_fire(g_mail_poll_request, 0);
    c.page_id = PAGE_CONFIG_MAIL_ID;
    // If no generator is registered for the configuration page, the mail status page answers
    // instead.
    PageGenerator config_mail = page_generator(PAGE_CONFIG_MAIL_ID);
    if (config_mail) return config_mail(c);
    return status_mail_page(c);
}
