// The upload pages of the download area and their handlers: firmware (cgibin/update), print
// file (cgibin/print_file) and parameter file (cgibin/load_params).
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "firmware/firmware.h"
#include "io/net.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/protocols/job_intake.h"
#include "printing/protocols/raw_tcp.h"
#include "product/product.h"
#include "web/action_page.h"
#include "web/action_pages.h"
#include "web/error_pages.h"
#include "web/http_server.h"
#include "web/upload_body.h"
#include "web/upload_multipart.h"
#include "web/upload_params.h"

namespace {

// Builds the three upload forms and takes what they post, handing each body on to the firmware
// updater, a print job or the parameter store. The handlers check the method first, then walk the
// parts with a MultipartReader, which reads the same connection stream as the code that later
// takes the data. The order of calls is therefore the order of the bytes in the body. A length of
// the data is settled before any of it is passed on, and refused uploads are drained before the
// answer is written.
constexpr int64_t FIRMWARE_MIN_LENGTH = 257;    // an image is never this short
constexpr int32_t FIRMWARE_READ_TIMEOUT = 6000; // ticks per read while an image arrives
// Shared by the form, which offers lp1 to lp8 with the values 0 to 7, and by printer_index, which
// accepts just those values.
constexpr int LOGICAL_PRINTERS = 8;
constexpr const char* MULTIPART = "multipart/form-data";

// "<INPUT TYPE=SUBMIT ...><INPUT TYPE=RESET ...></FORM>" after an upload table.
void upload_buttons(ActionPage& p, UiText submit) {
    // Closes the table and the form that upload_form left open, so the two calls belong together
    // around the rows of a page.
    p.out.text("</tbody></TABLE>\n<HR>\n");
    p.out.put("<INPUT TYPE=SUBMIT VALUE=\"%s\"><INPUT TYPE=RESET VALUE=\"%s\">%s",
              action_text(submit), action_text(TXT_CANCEL), "</FORM>\n");
}

// The action gets the page's language as a suffix, so that the answer to the upload comes in the
// language of the form.
void upload_form(ActionPage& p, const char* action) {
    p.out.put("<FORM ACTION=\"/%s_%s\" ENCTYPE=\"%s\" METHOD=POST>\n", action, p.language(),
              MULTIPART);
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n");
}

// Writes a UI text that holds one "%d" with number in its place (the text is no format).
void put_with_number(TextOut& out, const char* text, int number) {
    // With the text "A %d B" and 42 this writes "A ", "42" and " B". Only the first mark is
    // replaced, and a text without one is written whole without the number.
    const char* mark = strstr(text, "%d");
    if (!mark) {
        out.text(text);
        return;
    }
    out.text_n(text, static_cast<size_t>(mark - text));
    out.put("%d", number);
    out.text(mark + 2);
}

// 400 after dropping what is left of the body, so that the answer is not lost in a reset.
int bad_upload(HttpConnection& c) {
    // The drain has to come before the answer is written.
    upload_drain(c);
    return error_page_400(c);
}

// ---- Print file ---------------------------------------------------------------------------

bool is_list_separator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// Whether the origin is one whole entry of the blank- or comma-separated list.
bool origin_listed(const char* list, const char* origin) {
    // An empty origin matches no entry; print_file_cors handles that case before it asks.
    size_t n = strlen(origin);
    if (n == 0) return false;
    for (const char* p = list; *p;) {
        // Separators at the end of the list leave an empty word here. Its length 0 cannot equal n,
        // and the outer loop then ends at the NUL.
        while (is_list_separator(*p))
            ++p;
        const char* start = p;
        while (*p && !is_list_separator(*p))
            ++p;
        size_t length = static_cast<size_t>(p - start);
        // Comparing the lengths first keeps a mere prefix from matching: "host" is not found in
        // the list "hosts, other". Case is ignored.
        if (length == n && strncasecmp(start, origin, n) == 0) return true;
    }
    return false;
}

// The logical printer index of the "lprt" field: 0 to 7 as digits only, else -1.
int printer_index(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    // strtol would also take a sign, so the first character must be a digit: "+3" gives -1.
    if (*text < '0' || *text > '9') return -1;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    // Blanks and line ends may follow the number, nothing else: "7 " gives 7, while "8" and "3x"
    // give -1. A number too large for long comes back from strtol as LONG_MAX and fails the range
    // test.
    if (*end != '\0' || value < 0 || value >= LOGICAL_PRINTERS) return -1;
    return static_cast<int>(value);
}

// Copies the file part into a job; true when every byte reached it and the body ended with
// its closing delimiter. The job ends once the answer has gone out (the connection's end).
bool print_upload(HttpConnection& c, MultipartReader& reader, int printer, const char* name,
                  int64_t length) {
    // A dummy job means that no real one was to be had; it takes no data, and the caller drains
    // the body and reports the failure.
    PrintJob* job = job_init(job_alloc(), printer);
    if (!job_is_dummy(job)) {
        job->protocol = JOB_PROTO_HTTP;
        job_set_name(job, name);
        job_set_host(job, sock_ntop(reinterpret_cast<const sockaddr*>(&c.stream.socket->peer), 0));
    }
    if (job_is_dummy(job)) {
        job_release(job);
        job_to_history(job);
        return false;
    }
    // Without the claim nothing of the body has been read yet, and the caller drains it.
    if (job_claim(job, ENTRANCE_UPLOAD, 0) != CLAIM_HELD) return false;
    // Stays different from '\r' unless the pump reports that byte, so the delimiter is then
    // expected in full.
    int last = -1;
    job_pump_ring(&c.stream, job, length, &last);
    c.stream.read_timeout = 0;
    // The closing delimiter is CR LF, two hyphens, the boundary and two hyphens: with a boundary
    // of 20 characters 26 bytes must be left, or 25 when its CR was already consumed.
    int64_t trailer = static_cast<int64_t>(strlen(c.boundary)) + (last == '\r' ? 5 : 6);
    // A printer already lost with data it had taken fails the job now.
    job_check_port(job);
    // The count is compared before closing_delimiter reads on, since that call uses up the bytes
    // counted here.
    bool complete = !job_finished(job) && reader.left() == trailer;
    if (!complete) job_abort(job); // the sender broke off
    // Set for an aborted job as well, so that the connection's end finds the job in both cases.
    c.print_job = job;
    return complete && reader.closing_delimiter(last == '\r');
}

// ---- Parameter file -------------------------------------------------------------------------

// One pair of the file by name; the parser's own forced ip_set_by after a stored ip_addr
// records the upload as who set the address.
int store_parameter(const char* name, const char* value, int force) {
    // A line "ip_set_by" in the file itself arrives with force 0 and goes to params_set like other
    // names. For the forced call the value passed is ignored and IP_BY_HTTP is stored.
    if (force && strcmp(name, "ip_set_by") == 0) return ip_store_set_by(IP_BY_HTTP);
    return params_set(name, value, force);
}

} // namespace

// ---- Firmware ---------------------------------------------------------------------------------

int update1_page(HttpConnection& c) {
    // Read once, so that the header and the body of the page agree even if the state changes
    // meanwhile.
    int state = g_flash_write_state;
    ActionPage p(c);
    p.header(state == FLASH_WRITING   ? PAGE_UPDATE1
             : state == FLASH_WRITTEN ? PAGE_STATUS_GENERAL
                                      : PAGE_NOT_FOUND);
    p.heading(action_text(TXT_ACTIONS), action_text(TXT_DOWNLOAD_AREA),
              action_text(TXT_STANDARD_FIRMWARE_UPDATE));
    if (state == FLASH_WRITING) {
        // A progress above 100 is shown as 100.
        int done = g_flash_progress;
        p.out.text("<H2> ");
        put_with_number(p.out, action_text(TXT_UPDATE_IN_PROGRESS), done > 100 ? 100 : done);
        p.out.text("</H2> ");
    } else if (state == FLASH_WRITTEN) {
        p.out.put("<H2>%s</H2>\n", action_text(TXT_RESTARTING));
    } else if (state == FLASH_RECEIVING) {
        p.out.put("<H2>%s</H2>\n", action_text(TXT_VERIFYING_UPDATE_FILE));
    } else {
        upload_form(p, "cgibin/update");
        // The precision limits the output to the size of the field, so the version needs no NUL at
        // its end.
        p.out.put("<TR><TD>%s <TD>%.*s</TD></TR>", action_text(TXT_SOFTWARE_VERSION),
                  static_cast<int>(sizeof g_software_params.version), g_software_params.version);
        p.out.put("<TR><TD>%s <TD><INPUT TYPE=FILE NAME=\"%s\" SIZE=\"40\">\n",
                  action_text(TXT_FIRMWARE_FILE), "binfile");
        p.out.text("</TD></TR>");
        upload_buttons(p, TXT_DOWNLOAD);
    }
    return p.footer();
}

int cgi_update(HttpConnection& c) {
    if (c.method != HTTP_POST) return error_page_405(c);
    // Stays 0 for a part that cannot be read and for a chunked body, and the minimum length below
    // then turns both into a 400.
    int64_t length = 0;
    if (c.content_type == HTTP_T_MULTIPART) {
        MultipartReader reader(c);
        MultipartPart part;
        // The field's name is not compared here, unlike in the other two handlers. The length is
        // asked for once the part headers are consumed.
        if (reader.first_part(&part)) length = c.body_length();
    } else if (c.transfer_coding != HTTP_T_CHUNKED) {
        // A body that is not multipart is taken as the bare image, with its announced length.
        length = c.content_length;
    }
    if (length < FIRMWARE_MIN_LENGTH) return bad_upload(c);
    // Applies to the transfer of the image alone; it goes back to 0 before any answer is written.
    c.stream.read_timeout = FIRMWARE_READ_TIMEOUT;
    int result = fw_update_from_stream(&c.stream, &c.after_action, length, 0);
    c.stream.read_timeout = 0;
    // The answer is the same page that shows the progress, so it reflects the state the update has
    // reached by now.
    if (result == FW_ACCEPTED) return update1_page(c);
    upload_drain(c);
    ActionPage p(c);
    p.header(PAGE_STATUS_GENERAL);
    p.out.put("<H1>%s %d</H1>\n", action_text(TXT_DOWNLOAD_ERROR), result);
    return p.footer();
}

// ---- Print file -------------------------------------------------------------------------------

int print_file_page(HttpConnection& c) {
    ActionPage p(c);
    p.header();
    p.heading(action_text(TXT_ACTIONS), action_text(TXT_DOWNLOAD_AREA),
              action_text(TXT_FILE_PRINTING));
    upload_form(p, "cgibin/print_file");
    // This field must stay ahead of the file field: browsers send fields in form order, and
    // cgi_print_file accepts "lprt" first and "print_data" second.
    p.out.put("<TR><TD>%s<TD><SELECT NAME=\"%s\" SIZE=1>", action_text(TXT_LOGICAL_PRINTER),
              "lprt");
    for (int i = 0; i < LOGICAL_PRINTERS; ++i)
        p.out.put("<OPTION VALUE=%d %s>lp%d</OPTION>", i, i == 0 ? "SELECTED" : "", i + 1);
    p.out.text("</SELECT></TD></TR>\n");
    p.out.put("<TR><TD>%s<TD><INPUT TYPE=FILE NAME=\"%s\" SIZE=\"40\">\n",
              action_text(TXT_PRINT_FILE), "print_data");
    p.out.text("</TD></TR>");
    upload_buttons(p, TXT_PRINT);
    return p.footer();
}

void print_file_cors(HttpConnection& c) {
    const char* allowed = g_params.loo_print_file ? g_params.loo_print_file : "";
    const char* origin = c.origin;
    while (*origin == ' ' || *origin == '\t')
        ++origin;
    // Left empty when nothing is granted, so a value from earlier cannot remain.
    c.cors_origin[0] = '\0';
    const char* granted = nullptr;
    // The order decides: with the list "alpha, beta" the origin "Beta" is granted as sent, "gamma"
    // gets nothing, and a request without an origin gets the whole list. A list that begins with
    // '*' grants "*" whatever the origin is.
    if (allowed[0] == '*')
        granted = "*";
    else if (origin[0] == '\0')
        granted = allowed;
    else if (origin_listed(allowed, origin))
        granted = origin;
    if (granted) snprintf(c.cors_origin, sizeof c.cors_origin, "%s", granted);
}

int cgi_print_file(HttpConnection& c) {
    if (c.method != HTTP_POST && c.method != HTTP_OPTIONS) return error_page_405(c);
    // Done before the checks below, so that the refusals and the OPTIONS answer find the granted
    // origin already set.
    print_file_cors(c);
    // An OPTIONS request has no file to print and is answered before the sender check and the
    // reading of parts.
    if (c.method == HTTP_OPTIONS) {
        ActionPage p(c);
        p.header();
        return p.footer();
    }
    if (!net_sender_admitted(c.stream.socket)) {
        upload_drain(c);
        return error_page_403(c, "Printing access is forbidden by secure configuration");
    }
    MultipartReader reader(c);
    MultipartPart part;
    char value[16];
    // The tests run in body order and stop at the first failure. field_value has to consume the
    // printer number before next_part can look for the file.
    if (!reader.first_part(&part) || strcmp(part.name, "lprt") != 0 ||
        !reader.field_value(value, sizeof value))
        return bad_upload(c);
    int printer = printer_index(value);
    if (printer < 0 || !reader.next_part(&part) || strcmp(part.name, "print_data") != 0)
        return bad_upload(c);
    // Asked for after next_part, when the headers of the file part are consumed and its data comes
    // next.
    int64_t length = c.body_length();
    if (length <= 0) return bad_upload(c);
    if (!print_upload(c, reader, printer, part.filename, length)) {
        // The job may have stopped anywhere in the data, so the rest is dropped before the failure
        // page.
        upload_drain(c);
        return message_page(c, PAGE_NOT_FOUND, TXT_PRINTING_FAILED);
    }
    return message_page(c, PAGE_PRINT_FILE, TXT_FILE_HAS_BEEN_PRINTED);
}

// ---- Parameter file ---------------------------------------------------------------------------

int load_params_page(HttpConnection& c) {
    ActionPage p(c);
    p.header();
    p.heading(action_text(TXT_ACTIONS), action_text(TXT_DOWNLOAD_AREA),
              action_text(TXT_PARAMETER_DOWNLOAD));
    upload_form(p, "cgibin/load_params");
    p.out.put("<TR><TD>%s<TD><input type=\"file\" name=\"%s\" size=\"40\" accept=\"text/*\">\n",
              action_text(TXT_PARAMETER_FILE), "parameters");
    p.out.text("</TD></TR>");
    upload_buttons(p, TXT_DOWNLOAD);
    return p.footer();
}

int cgi_load_params(HttpConnection& c) {
    if (c.method != HTTP_POST) return error_page_405(c);
    MultipartReader reader(c);
    MultipartPart part;
    if (!reader.first_part(&part) || strcmp(part.name, "parameters") != 0) return bad_upload(c);
    int64_t length = c.body_length();
    // Checked before upload_read, so at most 65536 bytes are ever asked for; an empty file is
    // refused too.
    if (length <= 0 || length > static_cast<int64_t>(PARAM_UPLOAD_LIMIT)) return bad_upload(c);
    UploadData data;
    // The whole file and its closing delimiter must have arrived before the first pair is applied,
    // so an upload that breaks off changes nothing. The CR of the delimiter is still unread, hence
    // false.
    if (!upload_read(reader, &data, static_cast<size_t>(length)) ||
        !reader.closing_delimiter(false))
        return bad_upload(c);
    // Cleared so that a value found afterwards stems from the applying; without one the failure
    // page gets EIO.
    errno = 0;
    ParamFileResult result = param_text_apply(data.bytes, data.length, store_parameter);
    // Set ahead of the failure answer, because pairs stored before or after a failed one still
    // need the restart.
    if (result.changed > 0) c.after_action = AFTER_RESTART;
    // A failed store outranks a change, and a change outranks bad lines: three stored pairs and
    // one bad line answer with the restart text. Values the store refused are not counted, so a
    // file of those alone ends at "nothing to be changed".
    if (result.failed > 0) return upload_failure_page(c, errno ? errno : EIO);
    if (result.changed > 0) return message_page(c, PAGE_HOME, TXT_RESTARTING);
    if (result.bad > 0) return message_page(c, PAGE_NOT_FOUND, TXT_INVALID_PARAMETER_FILE);
    return message_page(c, PAGE_HOME, TXT_NOTHING_TO_BE_CHANGED);
}
