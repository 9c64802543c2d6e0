// config/certs.html (the chooser) and config/cert.html with its protected twin: the device
// certificate's state, the creation form, the request text, uploads and deletion.
#include "web/cert_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/html_escape.h"
#include "net/certs/certs.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {
// Shows the state of the device certificate and carries out what its page asks: create, request,
// upload or delete. cert_page() turns the certificate and request files plus a running generation
// into a state number, lets the protected page act on a query or an upload, and reads the state
// again where files may have changed. The state picks a row of MESSAGES, and the bits of that row
// decide which parts are written. The parts share the one current form of the certificate module,
// which must not be overwritten while a generation is pending. certs_page() is the plain chooser
// in front of it.
constexpr int PAGE_CERT = 90;
constexpr int PAGE_CERT_PROTECT = 91;
// 3 (nothing installed) plus the generation bit 4 or 8 of generation_bits(): 3 + 4 = 7 and 3 + 8 =
// 11, so a request just accepted gets the same row as one already running.
constexpr int STATE_SELF_SIGNED_ASKED = 7;
constexpr int STATE_REQUEST_ASKED = 11;

// What each message index shows.
struct CertMessage {
    const char* comment;
    int message; // UiText, -1 none
    int extra;
    int error;
    // Display bits for a normal answer; refused_display replaces them as a whole when
    // CertRequest::refused is set.
    int display;
    int refused_display;
};
// Bits decoded for one row: 0x04D is SHOW_PROGRESS, SHOW_VALIDITY, SHOW_SUBJECT and SHOW_MESSAGE;
// its refused twin 0x40D trades SHOW_PROGRESS for SHOW_ERROR. Row "21" refuses with
// SHOW_UPLOAD_ERROR instead, so its normal message stays and the red text moves down to the upload
// form. Rows "11" and "22" look the same either way.
const CertMessage MESSAGES[6] = {
    {"00", -1, -1, TXT_PARAMETER_INVALID, 0x002, 0x402},
    {"10", TXT_SELF_SIGNED_CREATION_RUNNING, -1, TXT_SELF_SIGNED_ALREADY_RUNNING, 0x04D, 0x40D},
    {"11", TXT_SELF_SIGNED_INSTALLED, -1, -1, 0x18D, 0x18D},
    {"20", TXT_CERT_REQUEST_CREATION_RUNNING, -1, TXT_CERT_REQUEST_ALREADY_RUNNING, 0x045, 0x405},
    {"21", TXT_CERT_REQUEST_CREATED, TXT_COPY_REQUEST_HINT, TXT_CERT_REQUEST_MISMATCH, 0x135,
     0x935},
    {"22", TXT_CERTIFICATE_INSTALLED, -1, -1, 0x38D, 0x38D},
};
// Indexed by device_state(): state 0 gives row 5 ("22"), state 1 row 4 ("21"), state 2 row 2
// ("11") and state 3 row 0 ("00"). A new state needs an entry here and a wider range check in
// message_of().
const int MESSAGE_OF_STATE[12] = {5, 4, 2, 0, 1, 0, 1, 1, 3, 3, 0, 3};

enum Display : int {
    SHOW_MESSAGE = 0x1,
    SHOW_CREATE = 0x2,
    SHOW_SUBJECT = 0x4,
    SHOW_VALIDITY = 0x8,
    SHOW_REQUEST = 0x10,
    SHOW_UPLOAD = 0x20,
    SHOW_PROGRESS = 0x40,
    SHOW_DELETE = 0x100,
    SHOW_ISSUER = 0x200,
    SHOW_ERROR = 0x400,
    SHOW_UPLOAD_ERROR = 0x800,
};

// A negative id yields null, which must not reach a %s; the callers test the MESSAGES fields for
// -1 first.
const char* text_of(int id) {
    return id >= 0 ? ui_text(static_cast<UiText>(id), UI_TEXT_UTF8, 0) : nullptr;
}

// Bits of a pending or running generation: 4 for a certificate, 8 for a request.
int generation_bits() {
    if (!cert_form_busy()) return 0;
    CertForm* form = cert_form_current();
    return form && form->request ? 8 : 4;
}

// 0 CA-issued certificate, 1 request waiting, 2 self-signed, 3 nothing; plus generation bits.
int device_state() {
    // A missing certificate adds 1 and a missing request 2, so a certificate without a request
    // gives 2 and an empty device 3. Both files present give 0 directly.
    int state = cert_file_absent(CERT_SLOT_CERT, 1) | cert_file_absent(CERT_SLOT_REQUEST, 2) |
                generation_bits();
    // The files alone cannot tell a self-signed certificate from an issued one, so state 2 is
    // settled by the issuer. The comparison is exact: with a generation bit set (6 or 10) the
    // state stays as it is.
    if (state == 2 && cert_check_issuer(CERT_SLOT_CERT, nullptr) == 1) state = 0;
    return state;
}

const CertMessage& message_of(int state) {
    // The largest sum is 3 + 8 = 11, since generation_bits() gives 4 or 8 but not both; anything
    // outside 0 to 11 falls back to the row of the creation form.
    return MESSAGES[state >= 0 && state < 12 ? MESSAGE_OF_STATE[state] : 0];
}

// What a query or an upload asked for.
struct CertRequest {
    int ask = -1;         // 0 self-signed certificate, 1 request
    bool pkcs12 = false;  // the PKCS#12 upload form
    bool refused = false; // an action was refused
    // True when apply_query() obtained a new form, so that the form holds fields of this request;
    // start_generation() insists on it. An upload leaves it false.
    bool fresh_form = false;
    bool back = false; // answer with the chooser
};

// Certificate and request both belong to the key, so the three go together. The caller must read
// device_state() again afterwards.
void delete_device_files() {
    cert_file_delete(CERT_SLOT_CERT, nullptr);
    cert_file_delete(CERT_SLOT_REQUEST, nullptr);
    cert_file_delete(CERT_SLOT_KEY, nullptr);
}

// Only the lengths the page offers: a huge key would hold the generator for hours.
bool key_length_offered(int bits) {
    return bits == 1024 || bits == 2048 || bits == 4096;
}

// Walks the query once and sorts its names into actions and form fields. cert_query_next() decodes
// and cuts the text in place, so the query cannot be parsed a second time. Without a new form the
// field values are dropped, while delete, back and the create buttons still register; if both
// create buttons appear, the later one wins.
void apply_query(HttpConnection& c, CertRequest& r, int& state) {
    r.fresh_form = cert_form_create() != nullptr;
    CertForm* form = r.fresh_form ? cert_form_current() : nullptr;
    char* name = nullptr;
    char* value = nullptr;
    for (char* at = c.query; at && *at;) {
        at = cert_query_next(at, &name, &value);
        if (strcmp(name, "rsaKeyLen") == 0) {
            // Text that is no number becomes 0, which key_length_offered() turns down later.
            if (form) form->key_bits = atoi(value);
        } else if (strcmp(name, "sub_cert") == 0) {
            r.ask = 0;
        } else if (strcmp(name, "sub_req") == 0) {
            r.ask = 1;
        } else if (strcmp(name, "pkcs12_req") == 0) {
            r.pkcs12 = true;
        } else if (strcmp(name, "delete_cert") == 0) {
            delete_device_files();
            state = device_state();
        } else if (strcmp(name, "get_config_certs") == 0) {
            r.back = true;
        } else if (form) {
            // Any other name counts as a field only if it equals one of the known keys; unknown
            // names are ignored.
            for (int i = 0; i < CERT_FIELDS; ++i) {
                const char* key = cert_field_key(i);
                if (key && strcmp(key, name) == 0) cert_form_set(form, i, value, -1, 0, nullptr, 0);
            }
        }
    }
}

// Takes a multipart body and installs what it brought. NAMES and KINDS are matched by index:
// "cert_file" at 2 is a certificate, "pkcs12_req" at 5 a PKCS#12 container. The results without a
// branch need no step here, because the state is read from the files again at the end.
void apply_upload(HttpConnection& c, CertRequest& r, int& state) {
    static const char* const NAMES[] = {"not used", "ttt",        "cert_file",
                                        "sub_load", "sub_caload", "pkcs12_req"};
    static const int KINDS[] = {CERT_PART_TEXT, CERT_PART_TEXT, CERT_PART_CERT,
                                CERT_PART_TEXT, CERT_PART_TEXT, CERT_PART_PKCS12};
    char values[6][CERT_TEXT_VALUE] = {};
    int got = cert_multipart_read(c, 10, 6, NAMES, KINDS, values);
    if (got == CERT_UPLOAD_CERT) {
        // cert_install checks the certificate against the device key before it writes: a
        // certificate of another key leaves the installed pair as it is.
        if (!cert_install(cert_form_current(), CERT_SLOT_CERT)) r.refused = true;
        // The form held the uploaded text; it is dropped whether or not the installation
        // succeeded, before cert_page() reads the installed certificate.
        cert_form_free();
    } else if (got == CERT_UPLOAD_PKCS12_BAD) {
        r.refused = true;
    }
    state = device_state();
}

// Step 4: a generation is started only when nothing is installed and the form is valid.
void start_generation(CertRequest& r, int& state) {
    if (r.ask < 0) return;
    CertForm* form = cert_form_current();
    // The order matters: form is tested before its key length is read, and validation comes last,
    // on a form filled by this very query. A second request during a run arrives with state 7 or
    // 11, fails the first test and gets the "already running" text.
    bool ok = state == 3 && form && r.fresh_form && key_length_offered(form->key_bits) &&
              cert_form_validate(form, r.ask);
    if (ok)
        state = r.ask ? STATE_REQUEST_ASKED : STATE_SELF_SIGNED_ASKED;
    else
        r.refused = true;
}

// At most one of progress, error and message is written, in that order of precedence; the extra
// line follows whichever it was. The plain creation form (0x002) has neither bit and writes
// nothing.
void write_message(TextOut& out, const CertMessage& m, int display) {
    if (!(display & (SHOW_MESSAGE | SHOW_ERROR))) return;
    if (display & SHOW_PROGRESS) {
        out.text("<B>");
        // Here the UI text itself is the format and receives the elapsed count, so the running
        // messages may take one int and nothing else. The other texts go through %s.
        if (m.message >= 0) out.put(text_of(m.message), static_cast<int>(cert_gen_elapsed(5)));
        out.text("</B><BR>\n");
    } else if ((display & SHOW_ERROR) && m.error >= 0) {
        out.put("<font color=red>%s</font>", text_of(m.error));
    } else if (m.message >= 0) {
        out.put("<B>%s</B><BR>\n", text_of(m.message));
    }
    if (m.extra >= 0) out.put("%s<BR>\n", text_of(m.extra));
}

// Opens a table that write_information() closes, so the subject rows must follow it. A form
// without text leaves an empty box.
void write_request_text(TextOut& out) {
    out.text(CERT_TABLE_OPEN);
    cert_form_create();
    cert_form_load_request();
    const char* text = cert_form_text();
    out.text("<tr>\n<td colspan=2>\n<br>\n<pre style=\"background-color: #ade1f9;\">\n");
    html_escape_put(out, text ? text : "", CERT_PEM_SIZE);
    out.text("\n</pre>\n</td>\n</tr>\n");
}

// Today and today plus two years (29 February becomes the 28th in a year without it).
void date_row(TextOut& out, int label_field, int first_key, int years_ahead) {
    time_t now = time(nullptr);
    struct tm t {};
    gmtime_r(&now, &t);
    int year = t.tm_year + 1900 + years_ahead, month = t.tm_mon + 1, day = t.tm_mday;
    // Only 29 February can be missing in another year, so 28 suffices: 2024-02-29 plus two years
    // becomes 2026-02-28. The date is taken in UTC.
    if (!cert_date_valid(year, month, day)) day = 28;
    out.put("<tr>\n<td>%s</td><td><input name=\"%s\" value=\" %d \" size=\"4\">",
            cert_field_label(label_field), cert_field_key(first_key), year);
    out.put("  - <input name=\"%s\" value=\" %d \" size=\"2\">", cert_field_key(first_key + 1),
            month);
    out.put("  - <input name=\"%s\" value=\" %d \" size=\"2\"> %s </tr>\n",
            cert_field_key(first_key + 2), day, text_of(TXT_YYYY_MM_DD));
}

void field_row(TextOut& out, int field, bool have_form) {
    uint32_t flags = cert_field_flags(field);
    // The low byte of the flags is the longest input, with 0 standing for 256. A limit of 1 or 2
    // gives a box of size 2, any longer one a box of size 38.
    int max = static_cast<int>(flags & 0xff);
    if (max == 0) max = 256;
    const char* value = have_form ? cert_form_get(field) : "";
    char alt[80];
    // An empty CF_SAN is prefilled with the default name; alt must live until the value is written
    // below.
    if (field == CF_SAN && (!value || !value[0])) {
        cert_default_alt_name(alt, sizeof alt);
        value = alt;
    }
    out.put("      <tr>\n        <td>%s</td>\n        <td><input name=\"%s\" value=\"",
            cert_field_label(field), cert_field_key(field));
    html_escape_put(out, value ? value : "", 256);
    out.put("\" size=\"%d\" maxlength=\"%d\">%s</td>\n      </tr>\n", max < 3 ? 2 : 38, max,
            (flags & CERT_FIELD_REQUIRED) ? "&nbsp;*" : "");
}

void write_creation_form(const HttpConnection& c, TextOut& out, const CertRequest& r) {
    static const int FIELDS[] = {0, 10, 1, 2, 3, 4, 5, 7};
    out.text("<FORM ACTION=\"");
    cert_page_url(c, out, PAGE_CERT_PROTECT);
    out.text("\" METHOD=GET>\n");
    out.text(CERT_TABLE_OPEN);
    out.text("<tr><td width=\"30%\"></td><td></td></tr>");
    // After a refused request the form still exists, so the text fields come back as entered; on a
    // first visit they are empty.
    bool have_form = cert_form_current() != nullptr;
    for (int field : FIELDS)
        field_row(out, field, have_form);
    date_row(out, 17, CF_START_Y, 0);
    date_row(out, 18, CF_END_Y, 2);
    int bits = r.fresh_form ? cert_form_key_bits() : 0;
    auto selected = [bits](int b) { return bits == b ? "SELECTED" : ""; };
    out.put("<tr><td> %s <TD><SELECT NAME=\"%s\" SIZE=1>  \n<OPTION VALUE=\"1024\" %s> 1024 "
            "&nbsp;(%s)\n<OPTION VALUE=\"2048\" %s> 2048 &nbsp;(%s)\n<OPTION VALUE=\"4096\" %s> "
            "4096 &nbsp;(%s)\n</SELECT></td></tr>\n",
            text_of(TXT_RSA_KEY_LENGTH), "rsaKeyLen", selected(1024), text_of(TXT_FAST),
            selected(2048), text_of(TXT_DEFAULT), selected(4096), text_of(TXT_SLOW));
    out.text(CERT_TABLE_END);
    out.text("<HR>\n");
    out.text(CERT_TABLE_OPEN);
    out.text("<tr><td>\n");
    // The three button names are the ones apply_query() compares. "pkcs12_req" only opens the
    // container upload form; the upload itself comes back as a POST.
    cert_submit_button(out, "sub_cert", text_of(TXT_CREATE_SELF_SIGNED_CERTIFICATE));
    cert_submit_button(out, "sub_req", text_of(TXT_CREATE_CERTIFICATE_REQUEST));
    cert_submit_button(out, "pkcs12_req", text_of(TXT_LOAD_CERTIFICATE_PKCS12));
    out.put("<INPUT TYPE=RESET VALUE=\"%s\"></td></tr>\n", text_of(TXT_CANCEL));
    out.text(CERT_TABLE_END);
    out.text("</form>\n");
}

// Expects an open table and a form filled by cert_page(), and closes the table. Without
// SHOW_SUBJECT it returns at once and leaves the table alone, which fits the creation form, whose
// tables are closed already.
void write_information(TextOut& out, int display, int bits) {
    static const int SUBJECT[] = {0, 10, 1, 2, 3, 4, 5, 7, 8, 9, -1};
    static const int ISSUER[] = {22, 30, 23, 24, 25, 26, 27, -1};
    if (!(display & SHOW_SUBJECT)) return;
    cert_info_rows(out, SUBJECT, 1, 0);
    // The issuer fields carry the labels of the matching subject fields.
    if (display & SHOW_ISSUER) {
        out.put("<tr>\n<th align=\"left\" width=\"30%%\"><br>%s</th>\n</tr>\n",
                text_of(TXT_ISSUED_BY));
        static const int LABELS[] = {0, 10, 1, 2, 3, 4, 5};
        // ISSUER and LABELS run in step: field 22 takes the label of field 0, field 30 that of
        // field 10. A field added to one needs its partner in the other.
        for (int i = 0; ISSUER[i] >= 0; ++i) {
            const char* value = cert_form_get(ISSUER[i]);
            out.put("<tr>\n<td>%s</td>\n<td>", cert_field_label(LABELS[i]));
            html_escape_put(out, value ? value : "", 1024);
            out.text("</td>\n</tr>\n");
        }
    }
    // Row "21" has both SHOW_DELETE and SHOW_UPLOAD and gets its key length after the
    // fingerprints; the test keeps it from appearing twice.
    if ((display & SHOW_DELETE) && !(display & SHOW_UPLOAD)) cert_keylen_row(out, bits);
    if (display & SHOW_VALIDITY) cert_validity_rows(out);
    if (display & SHOW_UPLOAD) {
        cert_fingerprint_rows(out);
        cert_keylen_row(out, bits);
    }
    out.text(CERT_TABLE_END);
    // No line before an upload form, because cert_upload_rows() begins with its own.
    if (!(display & (SHOW_CREATE | SHOW_UPLOAD))) out.text("<HR>\n");
}

// Sent to the protected page, since cert_page() ignores queries on the open one. Both button names
// must match apply_query().
void write_delete_form(const HttpConnection& c, TextOut& out) {
    out.text("<FORM ACTION=\"");
    cert_page_url(c, out, PAGE_CERT_PROTECT);
    out.text("\" METHOD=GET>\n");
    out.put("<input type=submit name=\"%s\" value=\"%s\">", "delete_cert",
            text_of(TXT_DELETE_CERTIFICATE));
    out.put("<input type=submit name=\"%s\" value=\"%s\">", "get_config_certs", text_of(TXT_BACK));
    out.text("</form>");
}

void write_upload_forms(const HttpConnection& c, TextOut& out, const CertMessage& m, int display,
                        bool pkcs12) {
    // Needs SHOW_UPLOAD_ERROR, which only the refused display of row "21" carries; other refusals
    // are reported at the top by write_message().
    auto red_line = [&] {
        if ((display & SHOW_UPLOAD_ERROR) && m.error >= 0)
            out.put("<br>\n<font color=red>%s</font><p>\n", text_of(m.error));
    };
    const char* file_label = cert_field_label(19);
    if (display & SHOW_UPLOAD) {
        red_line();
        cert_upload_form_open(c, out, PAGE_CERT_PROTECT);
        cert_upload_rows(out, file_label, "cert_file", "sub_load", text_of(TXT_LOAD_CERTIFICATE));
        out.text("</form>\n");
    }
    if (pkcs12) {
        red_line();
        cert_upload_form_open(c, out, PAGE_CERT_PROTECT);
        out.text(CERT_TABLE_OPEN);
        pkcs12_upload_rows(out, file_label, "pkcs12_req", "pkcs12_req", text_of(TXT_LOAD_PKCS12));
        out.text("</form>\n");
    }
}
} // namespace

// Helpers such as menu_link() write straight to the end of the buffer and return a length, which
// must be added to out.length or the next text overwrites them.
int certs_page(HttpConnection& c) {
    TextOut out(c.output, PAGE_OUTPUT_SIZE);
    out.length += page_header(c, c.output, PAGE_NOT_FOUND, nullptr, 0);
    out.fill(PAGE_OUTPUT_SIZE, [&](char* d, size_t n) {
        html_page_heading(d, n, text_of(TXT_CONFIGURATION), text_of(TXT_CERTIFICATES),
                          c.local_address(), nullptr);
    });
    out.text("<FORM ACTION=\"");
    cert_page_url(c, out, PAGE_CGI_CONFIGURE);
    out.text("\" METHOD=GET>\n");
    out.text(CERT_TABLE_OPEN);
    out.text("<TR><TH WIDTH=200></TH></TR>\n");
    out.text("<TR><TD>");
    out.length += menu_link(c, out.buffer + out.length, PAGE_CERT,
                            text_of(TXT_PRINT_SERVER_CERTIFICATE), 0, c.language);
    out.text("<TR><TD>");
    out.length +=
        menu_link(c, out.buffer + out.length, 33, text_of(TXT_CA_CERTIFICATES), 0, c.language);
    out.put("%s<hr>", CERT_TABLE_END);
    out.length += page_footer(c, out.buffer + out.length);
    return static_cast<int>(out.length);
}

int cert_page(HttpConnection& c) {
    cert_form_labels();
    int state = device_state();
    CertRequest r;
    // The open page only shows the state; queries and uploads take effect on the protected page
    // alone.
    if (c.page_id == PAGE_CERT_PROTECT) {
        if (c.method == HTTP_POST)
            apply_upload(c, r, state);
        else if (c.query && c.query[0])
            apply_query(c, r, state);
    }
    // apply_query() may have made a form that the chooser has no use for; one that belongs to a
    // generation is left alone.
    if (r.back) {
        if (!cert_form_busy()) cert_form_free();
        return certs_page(c);
    }
    int bits = -1;
    // A pending generation owns the form: reading would overwrite the fields it uses.
    if (!cert_form_busy()) {
        // The key length is read in states 0, 1 and 2, which are also the states whose rows print
        // it; elsewhere bits stays -1 unseen.
        if (state == 0 || state == 2) bits = cert_read_info(0, 0, nullptr);
        if (state == 1) bits = cert_read_info(1, 0, nullptr);
    }
    start_generation(r, state);
    const CertMessage& m = message_of(state);
    int display = r.refused ? m.refused_display : m.display;

    TextOut out(c.output, PAGE_OUTPUT_SIZE);
    out.length += page_header(c, c.output, (display & SHOW_PROGRESS) ? PAGE_CERT : PAGE_NOT_FOUND,
                              m.comment, 0);
    out.fill(PAGE_OUTPUT_SIZE, [&](char* d, size_t n) {
        html_page_heading(d, n, text_of(TXT_CONFIGURATION), text_of(TXT_CERTIFICATES),
                          c.local_address(), nullptr);
    });
    write_message(out, m, display);
    if (display & SHOW_REQUEST) write_request_text(out);
    if (display & SHOW_CREATE) write_creation_form(c, out, r);
    // Each branch must leave exactly one table open for write_information(): the request text
    // opened its own, and the creation form needs none because no subject rows follow.
    if (!(display & (SHOW_CREATE | SHOW_REQUEST))) out.text(CERT_TABLE_OPEN);
    write_information(out, display, bits);
    if (display & SHOW_DELETE) write_delete_form(c, out);
    write_upload_forms(c, out, m, display, r.pkcs12);
    out.length += page_footer(c, out.buffer + out.length);
    // In these four states a generation was just accepted or is under way and still needs the
    // form; in the others this request is finished with it.
    if (state != 6 && state != 7 && state != 9 && state != 11) cert_form_free();
    return static_cast<int>(out.length);
}

void cert_pages_register() {
    // Each call takes a first and a last page id; cert_page() and root_cert_page() tell the open
    // page from its protected twin by page_id.
    page_generator_register(PAGE_CERTS, PAGE_CERTS, certs_page);
    page_generator_register(PAGE_CERT, PAGE_CERT_PROTECT, cert_page);
    page_generator_register(33, 34, root_cert_page);
}
