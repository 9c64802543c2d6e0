// The mails of the printers' own alerts and counters: an alert to the recipients whose alert
// list has it, a counter to the recipients whose page-counter mail follows it. Texts from the
// printer reach a subject or a body line only as single lines.
#include "mail/printer_alert_mail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/number_list.h"
#include "base/text_out.h"
#include "mail/mail.h"
#include "net/time/time_base.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "printing/ports/printer_alerts.h"
#include "ui/ui.h"

namespace {

constexpr size_t BLOCK_SIZE = 2048;
constexpr int FIELD = 25;
constexpr size_t VALUE_SIZE = 256;
constexpr size_t SUBJECT_MAX = BLOCK_SIZE / 2; // the body keeps the rest of the block

const char* single_line(const char* text, char* out, size_t size) {
    text_single_line(text ? text : "", out, size);
    return out;
}

const char* recipient(int k) {
    const char* address = k == 1 ? g_params.nf_mail_addr1 : g_params.nf_mail_addr2;
    return address ? address : "";
}

bool mail_on(int k) {
    bool on = k == 1 ? g_params.nf_mail_pr1 : g_params.nf_mail_pr2;
    return on && recipient(k)[0];
}

bool valid_port(int port) {
    return port >= 0 && port < PORT_COUNT;
}

// Recipient k's alert list of the port.
const char* alert_list_of(int port, int k) {
    const NfParams& nf = g_params.nf[port];
    return k == 1 ? nf.mail_list1 : nf.mail_list2;
}

bool counter_followed(int port, int k, int index) {
    const NfParams& nf = g_params.nf[port];
    return k == 1 ? (nf.mAccPCnt1 && nf.mAccPCntIdx1 == index)
                  : (nf.mAccPCnt2 && nf.mAccPCntIdx2 == index);
}

// "label:<blanks>value" filling 26 characters before the value.
void body_line(TextOut& out, const char* label, const char* value) {
    int width = FIELD - static_cast<int>(strlen(label));
    out.put("%s:%*c%s\r\n", label, width > 0 ? width : 1, ' ', value);
}

// The printer model, or "" when unknown, as one line.
const char* model_of(int port, char* out, size_t size) {
    return single_line(port_model(port), out, size);
}

// The lines both mails begin with: port (more than one printer port only), model, maker, time.
void body_head(TextOut& out, int port) {
    char value[VALUE_SIZE];
    out.text("\r\n");
    if (ports_count() > 1)
        body_line(out, ui_text(TXT_PRINTER_PORT, 0, 0),
                  single_line(port_name(port), value, sizeof value));
    body_line(out, ui_text(TXT_PRINTER_MODEL, 0, 0), model_of(port, value, sizeof value));
    body_line(out, ui_text(TXT_MANUFACTURER, 0, 0),
              single_line(port_manufacturer(port), value, sizeof value));
    char now[96];
    time_format(now, sizeof now, clock_ticks(), "%FT%T%z %Z");
    body_line(out, ui_text(TXT_DATE_AND_TIME, 0, 0), now);
}

// The descriptions of the present alerts in the recipient's list, while they fit.
void alert_list(TextOut& out, const PrinterAlertReport& report, const char* list) {
    bool any = false;
    char text[VALUE_SIZE];
    for (int code = 1; code < PRINTER_ALERT_CODES; ++code) {
        const char* present = report.present_texts[code];
        if (!present || !in_number_list(list, code)) continue;
        if (!out.put_whole(1, "%s%s", any ? ", " : "", single_line(present, text, sizeof text)))
            break;
        any = true;
    }
    if (!any) out.text("OK");
}

// The printer's own subject text, when it gave one, as one line; false when it gave none.
bool own_subject(TextOut& out, const char* subject) {
    if (!subject || !subject[0]) return false;
    char text[VALUE_SIZE];
    out.text(single_line(subject, text, sizeof text));
    return true;
}

// "<model>, " when the model is known: the start of a subject of our own.
void model_prefix(TextOut& out, int port) {
    char text[VALUE_SIZE];
    if (model_of(port, text, sizeof text)[0]) out.put("%s, ", text);
}

void alert_subject(TextOut& out, const PrinterAlertReport& report, const char* list) {
    if (own_subject(out, report.subject)) return;
    model_prefix(out, report.port);
    out.text(ui_text(TXT_PRINTER_PORT_TITLE, 0, 0));
    if (ports_count() > 1)
        out.put(" %d: ", report.port + 1);
    else
        out.text(": ");
    alert_list(out, report, list);
}

// Subject first (NUL-terminated), the body behind it.
template <typename Subject, typename Body>
void compose(char* block, size_t size, const char** body, size_t* body_length, Subject subject,
             Body write_body) {
    TextOut head(block, size / 2 < SUBJECT_MAX ? size / 2 : SUBJECT_MAX);
    subject(head);
    size_t used = head.length + 1;
    TextOut text(block + used, size - used);
    write_body(text);
    *body = block + used;
    *body_length = text.length;
}

// Each recipient's mail as the composer writes it, in one block of its own.
template <typename Composer> void mail_each(Composer composer) {
    char* block = static_cast<char*>(malloc(BLOCK_SIZE));
    if (!block) return; // no memory: no mail
    for (int k = 1; k <= 2; ++k) {
        const char* body = nullptr;
        size_t body_length = 0;
        if (composer(k, block, BLOCK_SIZE, &body, &body_length))
            send_text_mail(&g_mail, recipient(k), block, body, body_length);
    }
    free(block);
}

} // namespace

bool printer_alert_mail_wanted(int port, int code) {
    return valid_port(port) && (in_number_list(alert_list_of(port, 1), code) ||
                                in_number_list(alert_list_of(port, 2), code));
}

bool printer_counter_mail_wanted(int port, int index) {
    return valid_port(port) &&
           (counter_followed(port, 1, index) || counter_followed(port, 2, index));
}

bool printer_alert_mail_compose(const PrinterAlertReport& report, int k, char* block, size_t size,
                                const char** body, size_t* body_length) {
    if (!valid_port(report.port) || size < 2 || (k != 1 && k != 2) || !mail_on(k)) return false;
    const char* list = alert_list_of(report.port, k);
    if (!in_number_list(list, report.code)) return false;
    compose(
        block, size, body, body_length, [&](TextOut& out) { alert_subject(out, report, list); },
        [&](TextOut& out) {
            char text[VALUE_SIZE];
            body_head(out, report.port);
            out.put("%s:\r\n", ui_text(TXT_STATUS, 0, 0));
            out.put("  (%c) %s\r\n", report.present ? 'X' : ' ',
                    single_line(report.text, text, sizeof text));
        });
    return true;
}

bool printer_counter_mail_compose(const PrinterCounterReport& report, int k, char* block,
                                  size_t size, const char** body, size_t* body_length) {
    if (!valid_port(report.port) || size < 2 || (k != 1 && k != 2) || !mail_on(k)) return false;
    if (!counter_followed(report.port, k, report.index)) return false;
    char name[VALUE_SIZE];
    char unit[VALUE_SIZE];
    single_line(report.name, name, sizeof name);
    single_line(report.unit, unit, sizeof unit);
    char count[VALUE_SIZE * 2];
    snprintf(count, sizeof count, "%lu %s", static_cast<unsigned long>(report.value), unit);
    compose(
        block, size, body, body_length,
        [&](TextOut& out) {
            if (own_subject(out, report.subject)) return;
            model_prefix(out, report.port);
            out.put("%s: %s", name, count);
        },
        [&](TextOut& out) {
            body_head(out, report.port);
            body_line(out, name, count);
        });
    return true;
}

void printer_alert_mail(const PrinterAlertReport& report) {
    mail_each([&](int k, char* block, size_t size, const char** body, size_t* length) {
        return printer_alert_mail_compose(report, k, block, size, body, length);
    });
}

void printer_counter_mail(const PrinterCounterReport& report) {
    mail_each([&](int k, char* block, size_t size, const char** body, size_t* length) {
        return printer_counter_mail_compose(report, k, block, size, body, length);
    });
}
