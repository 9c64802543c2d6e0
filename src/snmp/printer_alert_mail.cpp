// The mails of the printer-side channel: an alert to the recipients whose alert list has it, a
// counter to the recipients whose page-counter mail follows it. Texts from the printer reach a
// subject or a body line only as single lines.
#include <cstdlib>
#include <cstring>

#include "base/number_list.h"
#include "base/text_out.h"
#include "net/time/time_base.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "snmp/mib_handlers.h"
#include "snmp/printer_channel.h"
#include "ui/ui.h"

namespace {

constexpr size_t BLOCK_SIZE = 2048;
constexpr int FIELD = 25;
constexpr size_t VALUE_SIZE = 256;
constexpr size_t SUBJECT_MAX = BLOCK_SIZE / 2; // the body keeps the rest of the block

// Returns out so that the call can stand as an argument. The result lasts only until the buffer is
// used again.
const char* single_line(const std::string& text, char* out, size_t size) {
    text_single_line(text.c_str(), out, size);
    return out;
}

// Any k other than 1 selects the second address, so the compose functions check k first. The
// result is never null.
const char* recipient(int k) {
    const char* address = k == 1 ? g_params.nf_mail_addr1 : g_params.nf_mail_addr2;
    return address ? address : "";
}

// The switch alone is not enough: without an address the mail counts as off.
bool mail_on(int k) {
    bool on = k == 1 ? g_params.nf_mail_pr1 : g_params.nf_mail_pr2;
    return on && recipient(k)[0];
}

// "label:<blanks>value" filling 26 characters before the value.
void body_line(TextOut& out, const char* label, const char* value) {
    // The colon and the padding make up the rest of the 26: a label of 5 characters gets 20
    // blanks. A label of 25 or more still gets one blank.
    int width = FIELD - static_cast<int>(strlen(label));
    out.put("%s:%*c%s\r\n", label, width > 0 ? width : 1, ' ', value);
}

// The printer model, or "" when unknown, as one line.
const char* model_of(int port, char* out, size_t size) {
    text_single_line(port_model(port), out, size);
    return out;
}

// The lines both mails begin with: port (more than one printer port only), model, maker, time.
void body_head(TextOut& out, int port) {
    // One buffer serves all the lines, as each is written out before the next value is fetched.
    char value[VALUE_SIZE];
    out.text("\r\n");
    if (ports_count() > 1) {
        text_single_line(port_name(port), value, sizeof value);
        body_line(out, ui_text(TXT_PRINTER_PORT, 0, 0), value);
    }
    body_line(out, ui_text(TXT_PRINTER_MODEL, 0, 0), model_of(port, value, sizeof value));
    text_single_line(port_manufacturer(port), value, sizeof value);
    body_line(out, ui_text(TXT_MANUFACTURER, 0, 0), value);
    char now[96];
    time_format(now, sizeof now, clock_ticks(), "%FT%T%z %Z");
    body_line(out, ui_text(TXT_DATE_AND_TIME, 0, 0), now);
}

// The descriptions of the loaded, present alerts in the recipient's list, while they fit.
void alert_list(TextOut& out, int port, const char* list) {
    bool any = false;
    char text[VALUE_SIZE];
    for (int code = 1; code < PRTCHAN_ALERTS; ++code) {
        const PrtchanAlert* a = prtchan_alert(port, code);
        // A slot whose stored code differs from its own index has not been loaded and is passed
        // over.
        if (a->code != code || !a->present || !in_number_list(list, code)) continue;
        single_line(a->text, text, sizeof text);
        // A description goes in whole or not at all; the first that does not fit ends the list, so
        // the subject never stops inside one.
        if (!out.put_whole(1, "%s%s", any ? ", " : "", text)) break;
        any = true;
    }
    if (!any) out.text("OK");
}

// A text2 from the printer replaces the whole subject. Otherwise it is the model, the port title,
// the port number counted from 1 if there are several ports, and then every listed alert now
// present, not just the one that caused the mail.
void alert_subject(TextOut& out, int port, const PrtchanAlert& alert, const char* list) {
    char text[VALUE_SIZE];
    if (!alert.text2.empty()) {
        out.text(single_line(alert.text2, text, sizeof text));
        return;
    }
    model_of(port, text, sizeof text);
    out.put("%s%s%s", text, text[0] ? ", " : "", ui_text(TXT_PRINTER_PORT_TITLE, 0, 0));
    if (ports_count() > 1)
        out.put(" %d: ", port + 1);
    else
        out.text(": ");
    alert_list(out, port, list);
}

// Subject first (NUL-terminated), the body behind it.
template <typename Subject, typename Body>
void compose(char* block, size_t size, const char** body, size_t* body_length, Subject subject,
             Body write_body) {
    // Limiting the subject to half the block guarantees room for a body. With 2048 bytes, a
    // subject of 40 characters puts the body at offset 41 with 2007 bytes left. This is why
    // callers refuse a size below 2: each part needs at least one byte.
    TextOut head(block, size / 2 < SUBJECT_MAX ? size / 2 : SUBJECT_MAX);
    subject(head);
    size_t used = head.length + 1;
    TextOut text(block + used, size - used);
    write_body(text);
    *body = block + used;
    *body_length = text.length;
}

// Sends what compose wrote; the block is the caller's.
void send(int k, const char* block, const char* body, size_t body_length) {
    snmp_mail_send(recipient(k), block, body, body_length);
}

// The composer decides whether there is a mail at all; on false nothing is sent. Subject and body
// both point into the block, so it is freed only after send has returned.
template <typename Composer> void mail_with(int k, Composer composer) {
    char* block = static_cast<char*>(malloc(BLOCK_SIZE));
    if (!block) return; // no memory: no mail
    const char* body = nullptr;
    size_t body_length = 0;
    if (composer(block, BLOCK_SIZE, &body, &body_length)) send(k, block, body, body_length);
    free(block);
}

} // namespace

// Returns false, leaving the block untouched, unless the alert exists, recipient k (1 or 2) has
// mail switched on and the code is in that recipient's list for this port. On true, *body points
// into block, so it lives no longer than the block.
bool prtchan_alert_mail_compose(int port, int k, int code, char* block, size_t size,
                                const char** body, size_t* body_length) {
    const PrtchanAlert* alert = prtchan_alert(port, code);
    if (!alert || size < 2 || (k != 1 && k != 2) || !mail_on(k)) return false;
    const NfParams& nf = g_params.nf[port];
    const char* list = k == 1 ? nf.mail_list1 : nf.mail_list2;
    if (!in_number_list(list, code)) return false;
    compose(
        block, size, body, body_length,
        [&](TextOut& out) { alert_subject(out, port, *alert, list); },
        [&](TextOut& out) {
            char text[VALUE_SIZE];
            body_head(out, port);
            out.put("%s:\r\n", ui_text(TXT_STATUS, 0, 0));
            // An alert that has cleared is mailed too: the X between the brackets marks one that
            // is present, a blank one that is gone.
            out.put("  (%c) %s\r\n", alert->present ? 'X' : ' ',
                    single_line(alert->text, text, sizeof text));
        });
    return true;
}

bool prtchan_counter_mail_compose(int port, int k, int index, char* block, size_t size,
                                  const char** body, size_t* body_length) {
    const PrtchanCounter* counter = prtchan_counter(port, index);
    if (!counter || size < 2 || (k != 1 && k != 2) || !mail_on(k)) return false;
    const NfParams& nf = g_params.nf[port];
    // Each recipient follows at most one counter per port, the one whose index is stored beside
    // the switch.
    bool follows = k == 1 ? (nf.mAccPCnt1 && nf.mAccPCntIdx1 == index)
                          : (nf.mAccPCnt2 && nf.mAccPCntIdx2 == index);
    if (!follows) return false;
    char name[VALUE_SIZE];
    char unit[VALUE_SIZE];
    single_line(counter->name, name, sizeof name);
    single_line(counter->unit, unit, sizeof unit);
    // Read once, so that subject and body show the same number.
    unsigned long value = counter->value;
    compose(
        block, size, body, body_length,
        [&](TextOut& out) {
            char text[VALUE_SIZE];
            if (!counter->subject.empty()) {
                out.text(single_line(counter->subject, text, sizeof text));
                return;
            }
            model_of(port, text, sizeof text);
            // Without a subject from the printer this gives, for example, "ModelX, Pages: 1200
            // sheets"; an unknown model leaves out the first part and its comma.
            out.put("%s%s%s: %lu %s", text, text[0] ? ", " : "", name, value, unit);
        },
        [&](TextOut& out) {
            body_head(out, port);
            // The same column rule as body_line, repeated because the value here is a number
            // followed by its unit.
            int width = FIELD - static_cast<int>(strlen(name));
            out.put("%s:%*c%lu %s\r\n", name, width > 0 ? width : 1, ' ', value, unit);
        });
    return true;
}

void prtchan_alert_mail(int port, int k, int code) {
    mail_with(k, [&](char* block, size_t size, const char** body, size_t* length) {
        return prtchan_alert_mail_compose(port, k, code, block, size, body, length);
    });
}

// Despite its name this sends the counter mail: index is a counter's index, not an alert code.
void snmp_alert_mail(int port, int k, int index) {
    mail_with(k, [&](char* block, size_t size, const char** body, size_t* length) {
        return prtchan_counter_mail_compose(port, k, index, block, size, body, length);
    });
}
