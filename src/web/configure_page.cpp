// The page cgibin/configure: stores a configuration form sent as a query or as a urlencoded
// POST body, then answers with the restart page or with the page the form asked for.
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_out.h"
#include "net/ipsec/ipsec.h"
#include "params/params.h"
#include "ui/ui.h"
#include "web/configure_form.h"
#include "web/error_pages.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_frame.h"
#include "web/page_out.h"
#include "web/page_table.h"
#include "web/web_helpers.h"

namespace {

// What a form holds before anything of it is stored.
struct FormCheck {
    bool https_only = false; // an IPsec or 802.1X field: taken over HTTPS only
    bool refused = false;    // an IPsec value the files could not take
    char refused_name[64] = {};
};

// The 802.1X settings (user, password, methods of the wired and the wireless port): like
// IPsec, the pages that set them answer over HTTPS only, and so does their form.
bool dot1x_field_name(const char* name) {
    return strncmp(name, "eap_auth", 8) == 0;
}

// Whether a value of a switch or number row is one the store takes (text rows: see
// ipsec_field_valid).
bool field_parses(const char* name, const char* value) {
    void* live = nullptr;
    const ParamEntry* row = params_find(name, &live);
    if (!row || row->type == PT_TEXT) return true;
    alignas(8) uint8_t scratch[8] = {};
    return params_parse(row, scratch, value) == 0;
}

// Looks at a form before anything is stored: whether it holds fields taken over HTTPS only,
// and the name of the first IPsec field whose value the IPsec files could not take.
FormCheck check_form(const char* form) {
    FormCheck check;
    std::string rest = form;
    size_t start = 0;
    while (start < rest.size()) {
        size_t amp = rest.find('&', start);
        std::string field = rest.substr(start, amp == std::string::npos ? amp : amp - start);
        start = amp == std::string::npos ? rest.size() : amp + 1;
        size_t equals = field.find('=');
        std::string name = field.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
        url_decode(name.data());
        url_decode(value.data());
        name.resize(strlen(name.c_str()));
        value.resize(strlen(value.c_str()));
        if (dot1x_field_name(name.c_str())) check.https_only = true;
        if (!ipsec_field_name(name.c_str())) continue;
        check.https_only = true;
        const char* v = value.c_str();
        if (check.refused || (!params_text_has_control(v) && ipsec_field_valid(name.c_str(), v) &&
                              field_parses(name.c_str(), v)))
            continue;
        check.refused = true;
        snprintf(check.refused_name, sizeof check.refused_name, "%s", name.c_str());
    }
    return check;
}

// The answer to a form with a value that may not be stored: nothing of it was stored.
int refused_page(HttpConnection& c, const char* name) {
    PageOut p(c);
    p.header();
    p.out.put("<H1>%s</H1>\n<P>", page_text_of(TXT_PARAMETER_INVALID));
    p.escaped(name);
    p.out.text("</P>\n");
    return p.footer();
}

// A POST body larger than this is refused rather than stored in part.
constexpr int32_t MAX_FORM_BODY = 8191;

// Reads the whole body into a new buffer; null when it is missing, too long or cut short.
char* read_form_body(HttpConnection& c) {
    int32_t length = c.content_length;
    if (length < 0 || length > MAX_FORM_BODY) return nullptr;
    char* body = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!body) return nullptr;
    int32_t got = 0;
    while (got < length) {
        int n = c.read_body(body + got, static_cast<size_t>(length - got));
        if (n <= 0) break;
        got += n;
    }
    if (got != length) {
        free(body);
        return nullptr;
    }
    body[length] = '\0';
    return body;
}

int answer(HttpConnection& c, const FormOutcome& outcome) {
    if (outcome.stay) {
        c.page_id = outcome.show_page;
        return page_dispatch(c, outcome.show_page);
    }
    // Nothing the store took as a change: no restart.
    if (outcome.stored == 0) return message_page(c, outcome.show_page, TXT_NOTHING_TO_BE_CHANGED);
    c.after_action = AFTER_RESTART;
    return message_page(c, outcome.show_page, TXT_RESTARTING);
}

} // namespace

int configure_page(HttpConnection& c) {
    char* body = nullptr;
    char* form = c.query;
    if (c.method == HTTP_POST) {
        body = read_form_body(c);
        if (!body) return error_page_400(c);
        form = body;
    }
    if (!form || !form[0]) {
        free(body);
        return message_page(c, PAGE_NOT_FOUND, TXT_INVALID_PASSWORD);
    }
    FormCheck check = check_form(form);
    if (check.https_only && !c.runs_tls()) {
        free(body);
        return error_page_403(c, "HTTPS access is required");
    }
    if (check.refused) {
        free(body);
        return refused_page(c, check.refused_name);
    }
    char language_before[sizeof c.language];
    memcpy(language_before, c.language, sizeof language_before);
    FormOutcome outcome = form_apply_query(c, form);
    free(body);
    // A new UI language answers in that language.
    const char* previous = nullptr;
    bool switched = strcmp(language_before, c.language) != 0;
    if (switched) previous = language_select(c.language);
    int length = answer(c, outcome);
    if (switched && previous) language_select(previous);
    return length;
}
