// Pieces several configuration pages share.
#include "web/config_sections.h"

#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "net/ipconfig/ipconfig.h"
#include "net/time/time_zones.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "web/config_page.h"

namespace {

// Opens two tags that GREY_END closes in reverse order, so the two are used as a pair around one
// text.
constexpr const char* GREY = "<B><FONT COLOR=#808080>";
constexpr const char* GREY_END = "</FONT></B>";

const char* ui(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// Leaves the second cell open so that the caller can put several inputs in it; the caller must
// write the closing TD and TR.
void label_cell(const RowContext& x, UiText label) {
    x.out.put("<TR><TD>%s</TD><TD>", ui(label));
}

} // namespace

// A port with no active peripheral, no ops table or no is_zelo entry counts as not ZELO, so
// callers need no null tests of their own.
bool config_port_is_zelo(int index) {
    PeripheralIO* p = port_active(index);
    return p && p->ops && p->ops->is_zelo && p->ops->is_zelo(p) != 0;
}

const char* config_ip_set_by_text(int code) {
    return ip_set_by_text(code, 1);
}

void config_time_zone_row(const RowContext& x) {
    const char* stored = g_params.time_zone ? g_params.time_zone : "";
    x.out.put("<tr><td>%s</td> ", ui(TXT_TIME_ZONE));
    x.out.put("<td><select name=\"%s\" size=1>\n", "time_zone");
    // Option groups cannot nest, so a new header row first closes the open group, and the last one
    // is closed after the loop. Zones listed before the first header simply stand outside a group.
    bool group_open = false;
    const TimeZoneEntry* rows = tz_table();
    for (int i = 0; i < tz_count(); ++i) {
        const TimeZoneEntry* row = &rows[i];
        if (!row->standard) { // a group header: "UTC+1:00"
            if (group_open) x.out.text("</optgroup>\n");
            x.out.put("<optgroup label=\"%s\">\n", row->offset);
            group_open = true;
            continue;
        }
        const char* name = tz_display_name(row);
        x.out.text("<option label=\"");
        html_escape_put(x.out, name, strlen(name));
        // The comparison uses the unescaped name, as the stored text is unescaped too.
        x.out.put("\" %s>", strcmp(name, stored) == 0 ? "selected" : "");
        // The option has no VALUE attribute, so the browser submits this text. It must therefore
        // remain the name that is compared with the stored zone.
        html_escape_put(x.out, name, strlen(name));
        x.out.text("\n");
    }
    if (group_open) x.out.text("</optgroup>\n");
    x.out.text("</select></td></tr>\n");
}

void smtp_settings_section(const RowContext& x) {
    x.out.put("<DIV ALIGN=LEFT>%s%s%s</DIV>\n", GREY, ui(TXT_SMTP), GREY_END);
    x.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    label_cell(x, TXT_SERVER_NAME);
    config_input(x, "nf_smtp_srv", 18, 255, false);
    x.out.text("</TD></TR>\n");
    label_cell(x, TXT_SERVER_PORT);
    config_input(x, "nf_smtp_port", 4, 5, false);
    // The TLS box shares the cell of the port number, which label_cell left open.
    x.out.text(" TLS ");
    config_checkbox(x, "nf_smtp_ssl");
    x.out.text("</TD></TR>\n");
    x.out.put("<TR><TD>%s</TD><TD COLSPAN=3>", ui(TXT_SENDER_NAME));
    config_input(x, "nf_smtp_sndr", 18, 255, false);
    x.out.text("</TD></TR>\n");
    // A text area carries its value between its tags rather than in a VALUE attribute, so
    // config_input cannot write it and the text is fetched and escaped here.
    char sign[300];
    config_value("nf_smtp_sign", sign, sizeof sign);
    x.out.put("<TR><TD>%s</TD><TD><TEXTAREA NAME=%s ROWS=3 COLS=36 MAXLENGTH=128>",
              ui(TXT_SIGNATURE), "nf_smtp_sign");
    html_escape_put(x.out, sign, strlen(sign));
    x.out.text("</TEXTAREA></TD></TR>\n");
    x.out.put("<TR><TD COLSPAN=2>%s</TD></TR>\n", ui(TXT_SMTP_AUTHENTICATION_LOGIN));
    label_cell(x, TXT_USE_POP3_SETTINGS);
    config_checkbox(x, "nf_smtp_asp3");
    x.out.text("</TD></TR>\n");
    label_cell(x, TXT_USER_NAME);
    config_input(x, "nf_smtp_user", 18, 255, false);
    x.out.text("</TD></TR>\n");
    label_cell(x, TXT_PASSWORD);
    config_input(x, "nf_smtp_pwd", 18, 255, true);
    x.out.text("</TD></TR>\n</tbody></TABLE>\n");
}
