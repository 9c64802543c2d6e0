// The mail page, the mail notification pages (one per printer port) and the SNMP trap pages:
// server settings, recipients, and the printer errors that are reported, as masks of status
// bits or, for ZELO ports, as lists of alert numbers; a ZELO port's page-counter mail follows a
// counter of the printer's own table, chosen by a select.
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "pages/status_blocks.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "printing/ports/printer_alerts.h"
#include "web/config_page.h"
#include "web/config_sections.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {

// Describes three groups of pages and supplies the row writers that their two-recipient layout
// needs. config_notification_pages adds the descriptions to the caller's list; the hooks and
// custom rows stored there are called later, while a page is drawn, and append HTML to the output
// of their RowContext. The stored settings come from g_params and from the shared config writers.
// The number functions turn a page id into a 1-based port number, and the page_of functions go the
// other way for the links between ports.
constexpr const char* GREY = "<B><FONT COLOR=#808080>";
constexpr const char* GREY_END = "</FONT></B>";
constexpr int MAILNF_PAGES = 6;
constexpr int SNMP_PAGES = 5;
constexpr int COUNTERS_OFFERED = 3; // a ZELO printer's counters a recipient can choose from

// Gives two arguments at once, the array and its element count. It needs a real array: with a
// pointer, sizeof would measure the pointer.
#define ROWS(a) a, static_cast<int>(sizeof a / sizeof a[0])

const char* ui(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// For writers that put text straight into the buffer and return its length. The caller must add
// that length to out.length, otherwise the next output overwrites the text.
char* end_of(TextOut& out) {
    return out.buffer + out.length;
}

// Gives 0 once the buffer is full; a plain subtraction of unsigned values would wrap to a huge
// size.
size_t room_of(const TextOut& out) {
    return out.capacity > out.length ? out.capacity - out.length : 0;
}

// Entry 2 with "_mail_list_end" gives the field nf2_mail_list_end. Unlike an unticked checkbox, a
// hidden field is sent with every submit of its form.
void hidden(const RowContext& x, int entry, const char* suffix) {
    x.out.put("<input type=hidden name=\"nf%d%s\" value=on>\n", entry, suffix);
}

// ---- mail ------------------------------------------------------------------------------------

void mail_before(const RowContext& x) {
    // Runs inside a table that is already open: it closes that one, writes the server section and
    // leaves a new table open for the POP3 rows.
    x.out.text("</tbody></TABLE>\n");
    smtp_settings_section(x);
    x.out.put("<HR><DIV ALIGN=LEFT>%s%s%s</DIV>\n", GREY, ui(TXT_POP3), GREY_END);
    x.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
}

// A label of -1 selects the literal text, so only "off" is translated. The strings "0", "1" and
// "2" are what the form sends.
const RowOption POP3_SECURITY[] = {
    {"0", TXT_OFF_LOWER, nullptr}, {"1", -1, "APOP"}, {"2", -1, "SSL"}};

// Sets the two fields for the text behind an input on a copy of the row, which spares the table
// from spelling out the fields in between. -1 and null mean that there is no such text.
ConfigRow with_after(ConfigRow row, UiText after_ui, const char* after) {
    row.after_ui = after_ui;
    row.after = after;
    return row;
}

const ConfigRow MAIL_ROWS[] = {
    {RowKind::Check, TXT_POP3, nullptr, "nf_pop3"},
    {RowKind::Text, TXT_SERVER_NAME, nullptr, "nf_pop3_srv", 18, 255},
    {RowKind::Text, TXT_SERVER_PORT, nullptr, "nf_pop3_port", 4, 5},
    {RowKind::Text, TXT_USER_NAME, nullptr, "nf_pop3_user", 18, 255},
    {RowKind::Password, TXT_PASSWORD, nullptr, "nf_pop3_passwd", 18, 255},
    {RowKind::Select, TXT_SECURITY, nullptr, "nf_pop3_secure", 0, 0, ROWS(POP3_SECURITY)},
    {RowKind::Check, TXT_DELETE_READ_MESSAGES, nullptr, "nf_pop3_mdel"},
    with_after({RowKind::Text, TXT_CHECK_MAIL_EVERY, nullptr, "nf_pop3_poll", 4, 4}, TXT_MINUTES,
               nullptr),
    with_after({RowKind::Text, TXT_IGNORE_MAIL_EXCEEDING, nullptr, "nf_pop3_limit", 4, 4}, -1,
               "Kbyte"),
};

// The footer, then the form that fetches mail at once, before the end of the page.
void mail_ending(const RowContext& x) {
    // The start is noted first, so that the search below looks only at what form_footer has
    // written and not at the page before it.
    size_t start = x.out.length;
    x.out.length += form_footer(x.connection, end_of(x.out), x.page.back, x.page.next, x.page.stay);
    const char* tail = "</body></html>\r\n\r\n";
    char* at = strstr(x.out.buffer + start, tail);
    if (!at) return;
    // Cuts the page off just before its closing tags. The second form has to come after the first
    // one has ended, because HTML forms cannot be nested, and still inside the body; page_footer
    // then finishes the page. Without the closing tags the page stays as form_footer left it.
    x.out.length = static_cast<size_t>(at - x.out.buffer);
    x.out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", page_name(PAGE_CGI_POP3NOW),
              page_language(x.connection.language));
    x.out.put("<BR><INPUT TYPE=SUBMIT VALUE=\"%s\">%s", ui(TXT_CHECK_MAIL_NOW), "</FORM>\n");
    x.out.length += page_footer(x.connection, end_of(x.out));
}

// ---- shared by the notification pages ---------------------------------------------------------

void recipient_header(const RowContext& x) {
    // The empty first cell keeps the column of row labels free above the two recipient columns.
    x.out.put("<TR><TD><TD>%s%s 1%s\n", GREY, ui(TXT_RECIPIENT), GREY_END);
    x.out.put("<TD>%s%s 2%s</TR>\n", GREY, ui(TXT_RECIPIENT), GREY_END);
}

// Links to the page of every port that has one; page_of gives it (148: none).
void port_links(const RowContext& x, int (*page_of)(int index)) {
    x.out.text("<TR><TD COLSPAN=3><HR></TD></TR>\n<TR><TD COLSPAN=3>");
    // Remembers whether a link has been written, not whether i is 0, so skipped ports leave no
    // stray gap in front of the first link.
    bool first = true;
    for (int i = 0; i < ports_count(); ++i) {
        int page = page_of(i);
        if (page == PAGE_NOT_FOUND || port_type_code(i) == 1) continue;
        if (!first) x.out.text("&nbsp &nbsp &nbsp");
        first = false;
        char name[32];
        html_escape(port_name(i), name, sizeof name);
        x.out.length +=
            menu_link(x.connection, end_of(x.out), page, name, 0, x.connection.language);
    }
    x.out.text("</TD></TR>\n");
    char name[32];
    // The page's number counts from 1 and the ports from 0.
    html_escape(port_name(x.number - 1), name, sizeof name);
    x.out.put("<TR><TD COLSPAN=3>%s%s %s%s</TD></TR>\n", GREY, ui(TXT_NOTIFICATION_FOR), name,
              GREY_END);
    // The link rows span all three columns, so the recipient headings are written again for the
    // rows that follow.
    recipient_header(x);
}

// The printer errors of entry N: status bit boxes between the begin and end fields, or the
// alert lists for a ZELO port.
void printer_errors(const RowContext& x, bool traps) {
    // Draws one cell per recipient. The two hidden fields bracket the boxes and are sent even if
    // none is ticked, whereas unticked boxes are missing from a submitted form. For port 2 and
    // traps the names are nf2_trap_mask1 and nf2_trap_mask2, or nf2_trap_list1 and nf2_trap_list2
    // on a ZELO port.
    int n = x.number;
    const NfParams& nf = g_params.nf[n - 1];
    char name[32];
    if (config_port_is_zelo(n - 1)) {
        hidden(x, n, traps ? "_trap_list_begin" : "_mail_list_begin");
        for (int r = 1; r <= 2; ++r) {
            snprintf(name, sizeof name, "nf%d_%s_list%d", n, traps ? "trap" : "mail", r);
            const char* list = traps ? (r == 1 ? nf.trap_list1 : nf.trap_list2)
                                     : (r == 1 ? nf.mail_list1 : nf.mail_list2);
            x.out.text("<TD>");
            // A list that was never stored may be null and is passed on as an empty one.
            x.out.length += html_alert_checkboxes(end_of(x.out), room_of(x.out), n - 1, 0, name,
                                                  list ? list : "");
        }
        hidden(x, n, traps ? "_trap_list_end" : "_mail_list_end");
        return;
    }
    hidden(x, n, traps ? "_trap_mask_begin" : "_mailing_begin");
    for (int r = 1; r <= 2; ++r) {
        snprintf(name, sizeof name, "nf%d_%s_mask%d", n, traps ? "trap" : "mail", r);
        // The cast to a signed type below keeps the 16 bits as they are; a mask of 0x8000 is
        // handed over as -32768.
        uint16_t mask = traps ? (r == 1 ? nf.trap_mask1 : nf.trap_mask2)
                              : (r == 1 ? nf.mail_mask1 : nf.mail_mask2);
        x.out.text("<TD>");
        x.out.length +=
            html_status_checkboxes(end_of(x.out), room_of(x.out), name, static_cast<int16_t>(mask));
    }
    hidden(x, n, traps ? "_trap_mask_end" : "_mailing_end");
}

// ---- mail notification -------------------------------------------------------------------------

int mailnf_number(int page_id) {
    // The first id of the range is port 1, the next one port 2. mailnf_page_of is the inverse for
    // a 0-based port index.
    return page_id - PAGE_CONFIG_MAILNF + 1;
}

// Ports beyond the sixth have no page, and port_links leaves them out on PAGE_NOT_FOUND.
int mailnf_page_of(int index) {
    return index < MAILNF_PAGES ? PAGE_CONFIG_MAILNF + index : PAGE_NOT_FOUND;
}

void mailnf_extra(const RowContext&, char* text, size_t size) {
    snprintf(text, size, "%s", ui(TXT_EMAIL_NOTIFICATION));
}

// Replaces the table open at the call with the server section and a fresh table. The recipient
// headings go in at once, because the rows written by mailnf_rows rely on the same three columns.
void mailnf_before(const RowContext& x) {
    x.out.text("</tbody></TABLE>\n");
    smtp_settings_section(x);
    x.out.text("<HR>");
    hidden(x, x.number, "_mailing_begin");
    x.out.put("<DIV ALIGN=LEFT>%s%s%s</DIV>\n", GREY, ui(TXT_NOTIFICATION), GREY_END);
    x.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    recipient_header(x);
}

void two_inputs(const RowContext& x, const char* first, const char* second, int size, int max) {
    x.out.text("<TD>");
    config_input(x, first, size, max, false);
    x.out.text("<TD>");
    config_input(x, second, size, max, false);
}

// r is the recipient. The names hold only that number and no port, as in nf_mAccHist1, so the
// pages of different ports edit the same settings. The nested table keeps the box and its two
// inputs in one cell.
void history_section(const RowContext& x, int r) {
    char name[32];
    x.out.text("<TD><TABLE BORDER=\"0\"><TR><TD>");
    snprintf(name, sizeof name, "nf_mAccHist%d", r);
    config_checkbox(x, name);
    x.out.put("<TD>%s\n", ui(TXT_JOB_HISTORY));
    x.out.text("<TR><TD><TD>");
    snprintf(name, sizeof name, "nf_mAccHistTime%d", r);
    config_input(x, name, 4, 4, false);
    x.out.put(" %s\n<TR><TD><TD>", ui(TXT_TIME_INTERVAL_H));
    snprintf(name, sizeof name, "nf_mAccHistCnt%d", r);
    config_input(x, name, 4, 2, false);
    x.out.put(" %s\n</TABLE>\n", ui(TXT_JOBS));
}

// index is the position in the printer's own counter table and is what the form sends; the
// position in the offered list is not stored.
struct OfferedCounter {
    int index;
    const char* text;
};

// The counters of a ZELO port's printer that the page offers, at most COUNTERS_OFFERED; their
// count (0 for another port or a printer without counters).
int offered_counters(int port, OfferedCounter* offered) {
    if (!config_port_is_zelo(port)) return 0;
    int count = 0;
    // Entries without a text are skipped but keep their numbers: with texts at 2, 5, 7 and 9 the
    // page offers 2, 5 and 7. The array must have room for three entries.
    for (int i = 0; i < PRINTER_COUNTERS && count < COUNTERS_OFFERED; ++i) {
        const char* text = port_counter_text(port, i);
        if (text) offered[count++] = {i, text};
    }
    return count;
}

// The select of recipient r's counter in place of the label; the text of the counter it shows
// chosen: the stored one, else the first (the one a browser shows and sends back).
const char* counter_select(const RowContext& x, int r, const OfferedCounter* offered, int count) {
    // Needs at least one offered counter, since the first one is the fallback. With 2, 5 and 7 on
    // offer, a stored 5 is marked and its text returned; a stored 9 marks nothing and returns the
    // text of 2.
    const NfParams& nf = g_params.nf[x.number - 1];
    int stored = r == 1 ? nf.mAccPCntIdx1 : nf.mAccPCntIdx2;
    const char* chosen = offered[0].text;
    x.out.put("<td><select name=\"nf%d%s\"size=1>\n", x.number,
              r == 1 ? "_mAccPCntIdx1" : "_mAccPCntIdx2");
    for (int i = 0; i < count; ++i) {
        bool selected = offered[i].index == stored;
        if (selected) chosen = offered[i].text;
        x.out.put("<option value=%d %s>", offered[i].index, selected ? "selected" : "");
        // The counter names come from the printer: written escaped.
        html_escape_put(x.out, offered[i].text, strlen(offered[i].text));
        x.out.text("\n");
    }
    x.out.text("</select>\n");
    return chosen;
}

void page_counter_section(const RowContext& x, int r) {
    char name[32];
    int n = x.number;
    x.out.text("<TD><TABLE BORDER=\"0\"><TR><TD>");
    snprintf(name, sizeof name, "nf%d_mAccPCnt%d", n, r);
    config_checkbox(x, name);
    OfferedCounter offered[COUNTERS_OFFERED];
    int count = offered_counters(n - 1, offered);
    // The returned text is used again below as the unit behind the count, so the label and the
    // unit name the same counter. Without counters both places fall back to fixed texts.
    const char* counter = count ? counter_select(x, r, offered, count) : nullptr;
    if (!counter) x.out.put("<TD>%s\n", ui(TXT_PAGE_COUNTER));
    x.out.text("<TR><TD><TD>");
    snprintf(name, sizeof name, "nf%d_mAccPCntTime%d", n, r);
    config_input(x, name, 4, 4, false);
    x.out.put(" %s\n<TR><TD><TD>", ui(TXT_TIME_INTERVAL_H_SPACED));
    snprintf(name, sizeof name, "nf%d_mAccPCntCnt%d", n, r);
    config_input(x, name, 4, 4, false);
    x.out.text(" ");
    if (counter)
        html_escape_put(x.out, counter, strlen(counter));
    else
        x.out.text(ui(TXT_PAGE_INTERVAL));
    x.out.text("\n</TABLE>\n");
}

// The rows above the port links use names without a port number, those below carry it as nf1_,
// nf2_ and so on. The links therefore separate the shared settings from the settings of the port
// being shown.
void mailnf_rows(const RowContext& x) {
    x.out.put("<TR><TD>%s", ui(TXT_EMAIL_ACTIVE));
    x.out.text("<TD>");
    config_checkbox(x, "nf_mail_pr1");
    x.out.text("<TD>");
    config_checkbox(x, "nf_mail_pr2");
    x.out.put("</TR>\n<TR><TD>%s", ui(TXT_MAIL_RECIPIENT));
    two_inputs(x, "nf_mail_addr1", "nf_mail_addr2", 32, 128);
    x.out.put("</TR>\n<tr valign=\"center\"><td>%s", ui(TXT_ACCOUNTING));
    history_section(x, 1);
    history_section(x, 2);
    x.out.text("</TR>\n");
    if (ports_count() > 1) port_links(x, mailnf_page_of);
    // The label cell stays empty because this row continues the accounting row above the links.
    x.out.text("<tr valign=top><td>");
    page_counter_section(x, 1);
    page_counter_section(x, 2);
    x.out.put("</TR>\n<TR VALIGN=TOP><TD>%s", ui(TXT_PRINTER_ERRORS));
    printer_errors(x, false);
    x.out.text("</TR>\n");
}

// One custom row writes the whole body, as its cells hold nested tables and pairs of inputs.
const ConfigRow MAILNF_ROWS[] = {
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, mailnf_rows},
};

// ---- SNMP traps --------------------------------------------------------------------------------

int snmp_number(int page_id) {
    // The base id and the id after it both mean port 1; the base id plus 2 is port 2. This differs
    // from the mail pages, where the base id plus 1 is already port 2.
    return page_id == PAGE_CONFIG_SNMP ? 1 : page_id - PAGE_CONFIG_SNMP;
}

// Links use the numbered ids, so port index 0 leads to the base id plus 1 and not to the base id.
int snmp_page_of(int index) {
    return index < SNMP_PAGES ? PAGE_CONFIG_SNMP + index + 1 : PAGE_NOT_FOUND;
}

void snmp_extra(const RowContext&, char* text, size_t size) {
    snprintf(text, size, "%s", ui(TXT_SNMP_TRAP_NOTIFICATION));
}

void snmp_header(const RowContext& x) {
    x.out.put("<TR><TD><TD ALIGN=LEFT><B>%s%s 1%s</B><TD ALIGN=LEFT><B>%s%s 2%s</B></TR>", GREY,
              ui(TXT_RECIPIENT), GREY_END, GREY, ui(TXT_RECIPIENT), GREY_END);
}

void snmp_errors(const RowContext& x) {
    if (ports_count() > 1) port_links(x, snmp_page_of);
    x.out.put("<TR VALIGN=TOP><TD>%s", ui(TXT_PRINTER_ERRORS));
    printer_errors(x, true);
    x.out.text("</TR>\n");
}

// Fills the second recipient's column on a copy of the row, again to avoid listing the default
// fields before it.
ConfigRow second(ConfigRow row, const char* param2) {
    row.param2 = param2;
    return row;
}

const ConfigRow SNMP_ROWS[] = {
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, snmp_header},
    second({RowKind::Text, TXT_IP_ADDRESS, nullptr, "nf_trap_ip1", 15, 255}, "nf_trap_ip2"),
    second({RowKind::Text, TXT_TRAP_COMMUNITY, nullptr, "nf_trap_com1", 15, 15}, "nf_trap_com2"),
    second({RowKind::Check, TXT_AUTHENTICATION_TRAPS, nullptr, "nf_trap_aut1"}, "nf_trap_aut2"),
    second({RowKind::Check, TXT_PRINTER_TRAPS, nullptr, "nf_trap_pr1"}, "nf_trap_pr2"),
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, snmp_errors},
};

} // namespace

// The references returned by add point into the list's fixed array, so they stay valid while
// further pages are added. The list must have three free slots.
void config_notification_pages(ConfigPageList& list) {
    ConfigPage& mail = list.add(
        config_page_make(PAGE_CONFIG_MAIL, PAGE_CONFIG_MAIL, TXT_MAIL, nullptr, ROWS(MAIL_ROWS)));
    mail.post = true;
    mail.before_table = mail_before;
    mail.ending = mail_ending;
    ConfigPage& mailnf =
        list.add(config_page_make(PAGE_CONFIG_MAILNF, PAGE_CONFIG_MAILNF + MAILNF_PAGES - 1,
                                  TXT_NOTIFICATION, nullptr, ROWS(MAILNF_ROWS)));
    // The server section and the recipients are sent in the request body instead of the address
    // line.
    mailnf.post = true;
    mailnf.number_of = mailnf_number;
    mailnf.extra = mailnf_extra;
    mailnf.before_table = mailnf_before;
    mailnf.back = PAGE_CONFIG_NOTIFY;
    ConfigPage& snmp = list.add(config_page_make(PAGE_CONFIG_SNMP, PAGE_CONFIG_SNMP + SNMP_PAGES,
                                                 TXT_NOTIFICATION, nullptr, ROWS(SNMP_ROWS)));
    snmp.number_of = snmp_number;
    snmp.extra = snmp_extra;
    snmp.back = PAGE_CONFIG_NOTIFY;
}
