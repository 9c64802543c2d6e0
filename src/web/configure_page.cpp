// The page cgibin/configure: stores a configuration form sent as a query or as a urlencoded
// POST body, then answers with the restart page or with the page the form asked for.
#include <cstdlib>
#include <cstring>

#include "base/text_out.h"
#include "ui/ui.h"
#include "web/configure_form.h"
#include "web/error_pages.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_frame.h"
#include "web/page_out.h"
#include "web/page_table.h"

namespace {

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
