// The descriptions of the configuration pages: per page its rows, when each shows, its
// buttons; config_render.cpp writes them.
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "web/config_page.h"
#include "web/config_sections.h"
#include "web/error_pages.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {

// Holds the descriptions of the configuration pages in one static table and answers which
// description belongs to a page id. The table is built on first use from constant row arrays, each
// page is copied into a slot, and special behaviour is then set through the reference that add
// returns. config_pages_register must run before the pages can be served through their generators.
// While a page is drawn, the predicates decide which rows appear and the custom functions append
// HTML for rows that the standard kinds cannot express.
#define ROWS(a) a, static_cast<int>(sizeof a / sizeof a[0])

// The status page modes: all of them unless a Halvern or Qel edition; none in Halvern's.
bool all_sp_modes(const RowContext&) {
    return g_edition.byte[EDITION_HALVERN] == 0 && g_edition.byte[EDITION_QEL] == 0;
}
// Excludes all_sp_modes, since the two ask for opposite values of the same edition byte.
// GENERAL_ROWS lists sp_mode twice and relies on this to show at most one of the two selects.
bool base_sp_modes(const RowContext&) {
    return g_edition.byte[EDITION_HALVERN] == 0 && g_edition.byte[EDITION_QEL] != 0;
}
// Like several_ports, but also false in the Halvern edition, whatever the number of ports.
bool several_ports_generic(const RowContext&) {
    return g_edition.byte[EDITION_HALVERN] == 0 && ports_count() > 1;
}
bool several_ports(const RowContext&) {
    return ports_count() > 1;
}
bool project_not_298(const RowContext&) {
    return g_product.hw_project != 298;
}
// Works together with project_not_298 in PPRINTER_ROWS: project 298 shows the ECP row but neither
// PJL nor port mode, project 314 shows all three, and other projects show PJL and port mode
// without ECP.
bool project_298_314(const RowContext&) {
    return g_product.hw_project == 298 || g_product.hw_project == 314;
}
// Keeps the panel row off the page when none of its columns would hold a box.
bool some_zelo_port(const RowContext&) {
    for (int i = 0; i < ports_count(); ++i)
        if (config_port_is_zelo(i)) return true;
    return false;
}
// Reads the stored setting, not the box on the page, so the dependent rows follow only after a
// change has been saved and the page is drawn again.
bool bonjour_on(const RowContext&) {
    return g_params.bonjour != 0;
}
bool no_wireless(const RowContext&) {
    return g_wifi_state == 0;
}

// ---- general -------------------------------------------------------------------------------

const RowOption SP_MODES_FEW[] = {
    {"Auto", -1, "Auto"}, {"ASCII", -1, "ASCII"}, {"PostScript", -1, "PostScript"}};
// Starts with the same three values as the short list, so a mode stored under one list keeps its
// meaning under the other.
const RowOption SP_MODES_ALL[] = {
    {"Auto", -1, "Auto"},       {"ASCII", -1, "ASCII"},         {"PostScript", -1, "PostScript"},
    {"DATAMAX", -1, "DATAMAX"}, {"Halvern-Z", -1, "Halvern-Z"}, {"EPL2", -1, "EPL2"}};

// Builds its options from the table of UI languages, so a language added there appears here
// without a change to this row.
void language_row(const RowContext& x) {
    char stored[8];
    config_value("language", stored, sizeof stored);
    x.out.put("<TR><TD>%s</TD><TD><SELECT NAME=\"%s\" SIZE=1>\n",
              ui_text(TXT_PRINT_SERVER_LANGUAGE, UI_TEXT_UTF8, 0), "language");
    for (int i = 0; i < UI_LANGUAGE_COUNT; ++i) {
        const UiLanguage& l = ui_language(i);
        // Only the first two characters decide: a stored "en" selects an entry whose code begins
        // with "en", whatever follows.
        x.out.put("<OPTION VALUE=\"%s\" %s>%s\n", l.code,
                  strncmp(stored, l.code, 2) == 0 ? "SELECTED" : "", l.name);
    }
    x.out.text("</SELECT></TD></TR>\n");
}

// The fields are positional and follow ConfigRow: kind, label, literal, parameter, size, maximum
// length, options with their count, then the predicate. A row without a predicate is shown every
// time.
const ConfigRow GENERAL_ROWS[] = {
    {RowKind::Text, TXT_DESCRIPTION, nullptr, "sys_descr", 32, 128},
    {RowKind::Select, TXT_STATUS_PAGE_MODE, nullptr, "sp_mode", 0, 0, ROWS(SP_MODES_ALL),
     all_sp_modes},
    {RowKind::Select, TXT_STATUS_PAGE_MODE, nullptr, "sp_mode", 0, 0, ROWS(SP_MODES_FEW),
     base_sp_modes},
    {RowKind::Text, TXT_DEALER, nullptr, "info_txt", 32, 64},
    {RowKind::Custom, -1, nullptr, "language", 0, 0, nullptr, 0, nullptr, language_row},
    {RowKind::Check, TXT_HP_JETADMIN_COMPATIBLE, nullptr, "hp_jetadmin"},
    {RowKind::Check, TXT_EPSON_STATUS_MONITOR_SUPPORT, nullptr, "epson_monitor", 0, 0, nullptr, 0,
     several_ports_generic},
    {RowKind::Text, TXT_JOB_RECEPTION_TIMEOUT, nullptr, "job_rcvtmout", 4, 4},
};

// ---- printer ports -------------------------------------------------------------------------

const RowOption PORT_MODES[] = {{"1", TXT_UNIDIRECTIONAL, nullptr},
                                {"0", TXT_BIDIRECTIONAL, nullptr}};

// Runs as the before_table hook inside the open table. It writes an empty cell over the labels and
// one heading per port, matching the columns of the per_port rows. With a single port there is
// nothing to tell apart and no heading row.
void port_header(const RowContext& x) {
    if (ports_count() <= 1) return;
    x.out.text("<TR><TD></TD>");
    for (int i = 0; i < ports_count(); ++i) {
        x.out.text("<th align=\"left\">");
        const char* name = port_name(i);
        html_escape_put(x.out, name, strlen(name));
        x.out.text("</th>");
    }
    x.out.text("</TR>\n");
}

// The panel box only in the columns of ZELO ports.
void panel_row(const RowContext& x) {
    x.out.put("<TR><TD>%s</TD>", ui_text(TXT_CONFIGURATION_VIA_PRINTER_PANEL, UI_TEXT_UTF8, 0));
    for (int i = 0; i < ports_count(); ++i) {
        x.out.text("<TD ALIGN=CENTER>");
        char name[32];
        // Parameter numbers start at 1 while ports are counted from 0, so port index 0 uses
        // pp1_panel.
        snprintf(name, sizeof name, "pp%d_panel", i + 1);
        // The cell around the box is written in either case; leaving it out would move the boxes
        // of later ports under the wrong heading.
        if (config_port_is_zelo(i)) config_checkbox(x, name);
        x.out.text("</TD>");
    }
    x.out.text("</TR>\n");
}

// Sets the flag on a copy, so that the rows below need not spell out the default fields in front
// of it.
ConfigRow per_port(ConfigRow row) {
    row.per_port = true;
    return row;
}

// In the per_port rows "%d" becomes the port number of the column, so with two ports pp%d_pjl
// yields pp1_pjl and pp2_pjl.
const ConfigRow PPRINTER_ROWS[] = {
    per_port({RowKind::Check, TXT_IEEE1284_4_MLC, nullptr, "pp%d_1284_4"}),
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, some_zelo_port, panel_row},
    per_port({RowKind::Check, TXT_PJL, nullptr, "pp%d_pjl", 0, 0, nullptr, 0, project_not_298}),
    per_port(
        {RowKind::Check, TXT_ECP_MODE, nullptr, "pp%d_ecp", 0, 0, nullptr, 0, project_298_314}),
    per_port({RowKind::Select, TXT_PORT_MODE, nullptr, "pp%d_port_mode", 0, 0, ROWS(PORT_MODES),
              project_not_298}),
};

// ---- TCP/IP, IPv6, DNS, time -----------------------------------------------------------------

void ip_address_row(const RowContext& x) {
    x.out.put("<TR><TD>%s</TD><TD>", ui_text(TXT_IP_ADDRESS, UI_TEXT_UTF8, 0));
    config_input(x, "ip_addr", 15, 15, false);
    x.out.text("&nbsp;");
    // The source of the current address is shown in brackets behind the input; 0 means that there
    // is none to show.
    int set_by = ip_settings().set_by;
    if (set_by != 0) x.out.put("(%s)", config_ip_set_by_text(set_by));
    x.out.text("</TD></TR>\n");
}

const ConfigRow TCP_ROWS[] = {
    {RowKind::Custom, -1, nullptr, "ip_addr", 0, 0, nullptr, 0, nullptr, ip_address_row},
    {RowKind::Text, TXT_SUBNET_MASK, nullptr, "ip_mask", 15, 15},
    {RowKind::Text, TXT_GATEWAY, nullptr, "ip_gate", 15, 15},
    {RowKind::Text, TXT_HOST_NAME, nullptr, "sys_name", 32, 64},
    {RowKind::Text, TXT_LOCATION, nullptr, "sys_location", 32, 64},
    {RowKind::Text, TXT_CONTACT_PERSON, nullptr, "sys_contact", 32, 64},
    {RowKind::Check, TXT_DHCP, nullptr, "ip_dhcp"},
    {RowKind::Check, TXT_BOOTP, nullptr, "ip_bootp"},
    {RowKind::Check, TXT_ZEROCONF, nullptr, "ip_zconf"},
    {RowKind::Check, TXT_MULTICAST_ROUTER_AS_GATEWAY, nullptr, "ip_auto_gate"},
};

// The first label is a literal because -1 stands for no UI text; the others are translated.
const ConfigRow IPV6_ROWS[] = {
    {RowKind::Check, -1, "IPv6", "ipv6"},
    {RowKind::Text, TXT_IPV6_ADDRESS, nullptr, "ipv6_addr", 40, 40},
    {RowKind::Text, TXT_ROUTER, nullptr, "ipv6_gate", 40, 40},
    {RowKind::Text, TXT_PREFIX_LENGTH, nullptr, "ipv6_plen", 5, 5},
    {RowKind::Check, TXT_AUTOMATIC_CONFIGURATION, nullptr, "ipv6_auto"},
};

const ConfigRow DNS_ROWS[] = {
    {RowKind::Check, TXT_DNS, nullptr, "dns"},
    {RowKind::Text, TXT_DOMAIN_NAME, nullptr, "dns_domain", 15, 255},
    {RowKind::Text, TXT_PRIMARY_DNS_SERVER, nullptr, "dns_primary", 15, 15},
    {RowKind::Text, TXT_SECONDARY_DNS_SERVER, nullptr, "dns_secondary", 15, 15},
};

const ConfigRow NTP_ROWS[] = {
    {RowKind::Check, TXT_SNTP, nullptr, "sntp"},
    {RowKind::Text, TXT_TIME_SERVER, nullptr, "sntp_server", 15, 255},
    {RowKind::Custom, -1, nullptr, "time_zone", 0, 0, nullptr, 0, nullptr, config_time_zone_row},
};

// ---- Bonjour, notification -------------------------------------------------------------------

void bonjour_name_rows(const RowContext& x) {
    // Writes one row per port with the parameters pp1_rdzv_name, pp2_rdzv_name and so on. The
    // port's name joins the label only if there are several ports.
    for (int i = 0; i < ports_count(); ++i) {
        char name[32];
        char value[80];
        snprintf(name, sizeof name, "pp%d_rdzv_name", i + 1);
        config_value(name, value, sizeof value);
        const char* port = ports_count() > 1 ? port_name(i) : "";
        x.out.put("<TR><TD>%s ", ui_text(TXT_BONJOUR_NAME, UI_TEXT_UTF8, 0));
        html_escape_put(x.out, port, strlen(port));
        x.out.put("</TD><TD><INPUT NAME=\"%s\" VALUE=\"", name);
        // The value stands inside a quoted attribute, so it is escaped; a quotation mark in a
        // stored name would otherwise end the attribute early.
        html_escape_put(x.out, value, strlen(value));
        x.out.text("\" SIZE=32 MAXLENGTH=63></TD></TR>\n");
    }
}

// The name rows depend on bonjour_on, so with Bonjour switched off the page consists of the
// checkbox alone.
const ConfigRow BONJOUR_ROWS[] = {
    {RowKind::Check, -1, "Bonjour", "bonjour"},
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, bonjour_on, bonjour_name_rows},
};

void notify_links(const RowContext& x) {
    x.out.text("<TR><TD><UL>\n");
    // menu_link writes at the end of the buffer and returns the length of its text. Adding that
    // length makes the link part of the page, and it must happen before the next write.
    x.out.length +=
        menu_link(x.connection, x.out.buffer + x.out.length, PAGE_CONFIG_MAILNF,
                  ui_text(TXT_EMAIL_NOTIFICATION, UI_TEXT_UTF8, 0), 1, x.connection.language);
    x.out.length +=
        menu_link(x.connection, x.out.buffer + x.out.length, PAGE_CONFIG_SNMP,
                  ui_text(TXT_SNMP_TRAP_NOTIFICATION, UI_TEXT_UTF8, 0), 1, x.connection.language);
    x.out.text("</UL></TD></TR>\n");
}

const ConfigRow NOTIFY_ROWS[] = {
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, notify_links},
};

// ---- protection ------------------------------------------------------------------------------

void sender_rows(const RowContext& x) {
    // The eight entries are numbered from 1, as in ip1_sender to ip8_sender.
    for (int n = 1; n <= 8; ++n) {
        char name[32];
        // Holds the 255 characters that the input accepts, with room for the terminator.
        char value[300];
        snprintf(name, sizeof name, "ip%d_sender", n);
        config_value(name, value, sizeof value);
        x.out.put("<TR><TD>%s %d<TD><INPUT NAME=\"ip%d%s\" VALUE=\"",
                  ui_text(TXT_IP_SENDER, UI_TEXT_UTF8, 0), n, n, "_sender");
        html_escape_put(x.out, value, strlen(value));
        x.out.put("\" SIZE=15 MAXLENGTH=%d></TR>\n", 255);
    }
}

void authenticate_link(const RowContext& x) {
    // Ends the table of settings after a rule and opens another for the link. That second table is
    // left open, as the code that ends the page expects to close one.
    x.out.text("<tr><td colspan=\"3\" height=\"40\" align=\"center\"><hr /></td></tr>\n"
               "</tbody></TABLE>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n"
               "<TR><TD><UL>\n");
    x.out.length +=
        menu_link(x.connection, x.out.buffer + x.out.length, PAGE_AUTHENTICATE,
                  ui_text(TXT_AUTHENTICATION, UI_TEXT_UTF8, 0), 1, x.connection.language);
    x.out.text("</UL></TD></TR>\n");
}

// The link to the authentication page comes last because its function starts a new table; a row
// placed after it would land in that table. It is left out unless g_wifi_state is 0.
const ConfigRow PROTECTION_ROWS[] = {
    {RowKind::Password, TXT_PASSWORD, nullptr, "passwd", 16, 16},
    {RowKind::Check, TXT_ACCESS_CONTROL, nullptr, "access_control"},
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, sender_rows},
    {RowKind::Check, TXT_HTTP, nullptr, "http"},
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, no_wireless, authenticate_link},
};

// ---- logical printers ------------------------------------------------------------------------

int lprinter_number(int page_id) {
    // The base id opens logical printer 1, just like the base id plus 1; the base id plus 8 is
    // printer 8.
    return page_id == PAGE_CONFIG_LPRINTER ? 1 : page_id - PAGE_CONFIG_LPRINTER;
}

void lprinter_extra(const RowContext& x, char* text, size_t size) {
    snprintf(text, size, "%s %d", ui_text(TXT_LOGICAL_PRINTER_TITLE, UI_TEXT_UTF8, 0), x.number);
}

// Links to the numbered ids, base plus 1 to base plus 8. The narrow cells get a table of their
// own, so they do not share columns with the settings below; the new table stays open for those
// rows.
void lprinter_links(const RowContext& x) {
    x.out.text("<TR>");
    for (int n = 1; n <= 8; ++n) {
        char label[4];
        snprintf(label, sizeof label, "%d", n);
        x.out.text("<TD WIDTH=15>");
        x.out.length += menu_link(x.connection, x.out.buffer + x.out.length,
                                  PAGE_CONFIG_LPRINTER + n, label, 0, x.connection.language);
    }
    x.out.text("</TR>\n</tbody></TABLE>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\">"
               "<tbody valign=\"top\">\n");
}

void lprinter_text_rows(const RowContext& x) {
    // The suffixes complete the parameter name: for printer 3 the first row edits lp3_job_start.
    // The table is static because it is the same for each printer.
    static const struct {
        UiText label;
        const char* suffix;
    } rows[] = {{TXT_JOB_START, "_job_start"},
                {TXT_JOB_END, "_job_end"},
                {TXT_SEARCH, "_search"},
                {TXT_REPLACE, "_replace"}};
    for (const auto& r : rows) {
        char name[32];
        // Room for the 256 characters that the input allows and the terminator.
        char value[300];
        snprintf(name, sizeof name, "lp%d%s", x.number, r.suffix);
        config_value(name, value, sizeof value);
        x.out.put("<TR><TD COLSPAN=2>%s<TD COLSPAN=2><INPUT NAME=\"lp%d%s\" VALUE=\"",
                  ui_text(r.label, UI_TEXT_UTF8, 0), x.number, r.suffix);
        html_escape_put(x.out, value, strlen(value));
        x.out.text("\" SIZE=38 MAXLENGTH=256></TR>\n");
    }
}

// Offers the ports by name but stores their number, counted from 1.
void lprinter_port_row(const RowContext& x) {
    char name[32];
    char value[8];
    snprintf(name, sizeof name, "lp%d_prt_port", x.number);
    config_value(name, value, sizeof value);
    x.out.put("<TR><TD>%s</TD><TD><SELECT NAME=\"%s\" SIZE=1>\n",
              ui_text(TXT_PRINTER_PORT, UI_TEXT_UTF8, 0), name);
    for (int i = 0; i < ports_count(); ++i) {
        char number[12];
        snprintf(number, sizeof number, "%d", i + 1);
        const char* port = port_name(i);
        // The stored value is text, so the number is compared as text: "2" selects the second
        // port. If nothing matches, no option is marked and a browser shows the first one.
        x.out.put("<OPTION VALUE=%d %s>", i + 1, strcmp(number, value) == 0 ? "SELECTED" : "");
        html_escape_put(x.out, port, strlen(port));
        x.out.text("\n");
    }
    x.out.text("</SELECT></TD></TR>\n");
}

const RowOption BANNER_MODES[] = {{"ASCII", -1, "ASCII"}, {"PostScript", -1, "PostScript"}};

// lprinter_links must be the first row, since it closes the table it is called in and opens the
// one that holds the settings. The choice of a port is dropped when there is only one.
const ConfigRow LPRINTER_ROWS[] = {
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, lprinter_links},
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, lprinter_text_rows},
    {RowKind::Check, TXT_HEX_DUMP_MODE, nullptr, "lp%d_hexdump"},
    {RowKind::Select, TXT_BANNER_PAGE_MODE, nullptr, "lp%d_mode", 0, 0, ROWS(BANNER_MODES)},
    {RowKind::Check, TXT_CR_LF, nullptr, "lp%d_crlf"},
    {RowKind::Text, TXT_TCP_IP_PORT, nullptr, "lp%d_tcp_port", 4, 4},
    {RowKind::Check, TXT_BANNER_PAGE, nullptr, "lp%d_banner"},
    {RowKind::Check, TXT_BINARY_POSTSCRIPT, nullptr, "lp%d_binary_ps"},
    {RowKind::Check, TXT_ASCII_POSTSCRIPT, nullptr, "lp%d_ascii_ps"},
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, several_ports, lprinter_port_row},
};

// ---- ThinPrint, LRS --------------------------------------------------------------------------

void autoconnect_rows(const RowContext& x) {
    // Closes the table of the ThinPrint settings and opens one with four columns, which is left
    // open at the end. For this reason the row stands last in THINPRINT_ROWS.
    x.out.put("</tbody></TABLE>\n<HR>\n<DIV ALIGN=LEFT>%s%s%s</DIV>\n", "<B><FONT COLOR=#808080>",
              ui_text(TXT_TP_AUTOCONNECT, UI_TEXT_UTF8, 0), "</FONT></B>");
    x.out.put("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n"
              "<TR><TH>ID</TH><TH>%s</TH><TH>%s</TH><TH>%s</TH></TR>\n"
              "<TR><TD COLSPAN=4 BGCOLOR=#C0C0C0></TD></TR>\n",
              ui_text(TXT_PRINTER, UI_TEXT_UTF8, 0), ui_text(TXT_CLASS, UI_TEXT_UTF8, 0),
              ui_text(TXT_DRIVER, UI_TEXT_UTF8, 0));
    for (int n = 1; n <= 8; ++n) {
        x.out.put("<TR align=\"center\"> <TD> <B>%d</B> \n", n);
        static const struct {
            const char* suffix;
            // These are the visible width and the maximum length of the input; a driver name may
            // have 64 characters but shows about 15 of them.
            int size;
            int max;
        } cells[] = {{"_prt_name", 15, 32}, {"_prt_class", 7, 7}, {"_prt_driver", 15, 64}};
        for (const auto& cell : cells) {
            char name[32];
            snprintf(name, sizeof name, "lp%d%s", n, cell.suffix);
            x.out.text("<TD>");
            config_input(x, name, cell.size, cell.max, false);
            x.out.text("</TD>");
        }
        x.out.text("</TR>\n");
    }
}

// The bandwidth value has an empty label, not a null one: by the rule of ConfigRow a null literal
// would drop the label cell and move the input to the left. The defaults are written out here to
// reach the field for the unit.
const ConfigRow THINPRINT_ROWS[] = {
    {RowKind::Text, TXT_THINPRINT_PORT, nullptr, "tp_port", 7, 5},
    {RowKind::Check, TXT_BANDWIDTH, nullptr, "tp_bandwidth"},
    {RowKind::Text, -1, "", "tp_bandwidthval", 7, 7, nullptr, 0, nullptr, nullptr, nullptr, false,
     "[bit/s]"},
    {RowKind::Custom, -1, nullptr, "", 0, 0, nullptr, 0, nullptr, autoconnect_rows},
};

const RowOption AES_TYPES[] = {{"16", -1, "AES 16"}, {"24", -1, "AES 24"}, {"32", -1, "AES 32"}};
// The stored value is one less than the label, so "0" stands for logical printer 1.
const RowOption LRS_PRINTERS[] = {{"0", -1, "1"}, {"1", -1, "2"}, {"2", -1, "3"}, {"3", -1, "4"},
                                  {"4", -1, "5"}, {"5", -1, "6"}, {"6", -1, "7"}};

const ConfigRow LRS_ROWS[] = {
    {RowKind::Password, TXT_AES_DECRYPTION_KEY, nullptr, "lrs_key", 64, 256},
    {RowKind::Select, TXT_AES_TYPE, nullptr, "lrs_type", 0, 0, ROWS(AES_TYPES)},
    {RowKind::Text, TXT_ISPP_PORT, nullptr, "lrs_port", 5, 5},
    {RowKind::Select, TXT_LOGICAL_PRINTER, nullptr, "lrs_printer_port", 0, 0, ROWS(LRS_PRINTERS)},
    {RowKind::Check, TXT_ENABLE_INSTALLATION_KEY, nullptr, "lrs_install_key"},
    {RowKind::Check, TXT_ALLOW_HOST_CHANGE_OF_KEY, nullptr, "lrs_change_key"},
};

// Saving the LRS page restarts the device: its own buttons, no stay button.
void lrs_ending(const RowContext& x) {
    // As an ending hook this replaces form_footer, so it has to close the table and the form and
    // finish the page itself. The hidden page id is written before the form is closed, because
    // only fields inside the form are sent.
    x.out.put("</tbody></TABLE>\n<input type=hidden name=\"page\" value=\"%d\">\n",
              x.connection.page_id);
    x.out.put("<HR><TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n<tr>"
              "<th align=\"right\" valign=\"baseline\"><input type=submit value=\"%s\"><br><br>"
              "</th>\n<th width=\"250\" align=\"left\" valign=\"baseline\"><input type=reset "
              "value=\"%s\">%s</th>\n<th width=\"250\" align=\"right\" valign=\"baseline\">",
              ui_text(TXT_SAVE, UI_TEXT_UTF8, 0), ui_text(TXT_CANCEL, UI_TEXT_UTF8, 0),
              "</FORM>\n");
    // The reload button follows the closing form tag, so it is not part of the settings form.
    x.out.length += reload_button(x.connection, x.out.buffer + x.out.length);
    x.out.text("</th></tr></tbody></TABLE>\n");
    x.out.length += page_footer(x.connection, x.out.buffer + x.out.length);
}

// ---- the table -------------------------------------------------------------------------------

struct PageTable : ConfigPageList {
    // Fills 15 of the 24 slots: twelve pages here and three from config_notification_pages. The id
    // ranges must not overlap, because a lookup takes the first match. Each reference is used
    // right after its add to set what config_page_make leaves at its default.
    PageTable() {
        ConfigPage& general = add(config_page_make(PAGE_CONFIG_GENERAL, PAGE_CONFIG_GENERAL,
                                                   TXT_GENERAL, nullptr, ROWS(GENERAL_ROWS)));
        general.own_table = true;
        ConfigPage& pprinter =
            add(config_page_make(PAGE_CONFIG_PPRINTER, PAGE_CONFIG_PPRINTER, TXT_PRINTER_PORT_TITLE,
                                 nullptr, ROWS(PPRINTER_ROWS)));
        pprinter.before_table = port_header;
        add(config_page_make(PAGE_CONFIG_TCP, PAGE_CONFIG_TCP, TXT_TCP_IP, nullptr,
                             ROWS(TCP_ROWS)));
        add(config_page_make(PAGE_CONFIG_IPV6, PAGE_CONFIG_IPV6, TXT_IPV6, nullptr,
                             ROWS(IPV6_ROWS)));
        add(config_page_make(PAGE_CONFIG_DNS, PAGE_CONFIG_DNS, TXT_DNS, nullptr, ROWS(DNS_ROWS)));
        add(config_page_make(PAGE_CONFIG_NTP, PAGE_CONFIG_NTP, TXT_TIME, nullptr, ROWS(NTP_ROWS)));
        add(config_page_make(PAGE_CONFIG_NOTIFY, PAGE_CONFIG_NOTIFY, TXT_NOTIFICATION, nullptr,
                             ROWS(NOTIFY_ROWS)));
        add(config_page_make(PAGE_CONFIG_BONJOUR, PAGE_CONFIG_BONJOUR, -1, "Bonjour",
                             ROWS(BONJOUR_ROWS)));
        ConfigPage& protection = add(config_page_make(
            PAGE_PROTECTION, PAGE_PROTECTION, TXT_PROTECTION, nullptr, ROWS(PROTECTION_ROWS)));
        // The page carries a password, so the form is sent by POST and the value stays out of the
        // address.
        protection.post = true;
        ConfigPage& lprinter =
            add(config_page_make(PAGE_CONFIG_LPRINTER, PAGE_CONFIG_LPRINTER + 8,
                                 TXT_LOGICAL_PRINTERS, nullptr, ROWS(LPRINTER_ROWS)));
        lprinter.number_of = lprinter_number;
        lprinter.extra = lprinter_extra;
        add(config_page_make(PAGE_CONFIG_THINPRINT, PAGE_CONFIG_THINPRINT, -1, "ThinPrint&#174;",
                             ROWS(THINPRINT_ROWS)));
        ConfigPage& lrs = add(
            config_page_make(PAGE_CONFIG_LRS, PAGE_CONFIG_LRS, TXT_LRS, nullptr, ROWS(LRS_ROWS)));
        lrs.post = true;
        lrs.ending = lrs_ending;
        config_notification_pages(*this);
    }
};

// Builds the table on the first call and returns the same object from then on, so pointers into it
// stay valid until the program ends.
PageTable& table() {
    static PageTable t;
    return t;
}

// Over plain HTTP the protection page is refused: the password would travel in clear.
int protection_page(HttpConnection& c) {
    // The check comes before anything of the page is written. Over TLS the page is drawn by the
    // same generator as the others.
    if (!c.runs_tls()) return error_page_403(c, "HTTPS access is required");
    return config_page(c);
}

} // namespace

// Copies the description into the next free slot, so the argument may be a temporary. The caller
// goes on with the returned reference; changes to its own object would not reach the table. A free
// slot must be left.
ConfigPage& ConfigPageList::add(const ConfigPage& p) {
    pages[count] = p;
    return pages[count++];
}

ConfigPage config_page_make(int first, int last, UiText title, const char* title_text,
                            const ConfigRow* rows, int count) {
    // Value initialisation leaves the hooks null, post false and number_of null, which means page
    // number 0. Callers then set only what differs.
    ConfigPage p{};
    p.first_id = first;
    p.last_id = last;
    p.title = title;
    p.title_text = title_text;
    p.rows = rows;
    p.row_count = count;
    p.back = p.next = p.stay = PAGE_NOT_FOUND;
    return p;
}

// Both ends of a range count as part of it. The pointer refers to the static table and must not be
// freed; an id outside the ranges gives null.
const ConfigPage* config_page_for(int page_id) {
    PageTable& t = table();
    for (int i = 0; i < t.count; ++i)
        if (page_id >= t.pages[i].first_id && page_id <= t.pages[i].last_id) return &t.pages[i];
    return nullptr;
}

// Registers whole ranges, so one call covers all nine logical printer ids. It uses the same table
// as config_page_for, which keeps the registered ids and the descriptions in step.
void config_pages_register() {
    PageTable& t = table();
    // The protection page has its own generator around the table's rows.
    for (int i = 0; i < t.count; ++i) {
        const ConfigPage& page = t.pages[i];
        // Comparing the first id is enough, because the range of the protection page consists of
        // that single id.
        bool protection = page.first_id == PAGE_PROTECTION;
        page_generator_register(page.first_id, page.last_id,
                                protection ? protection_page : config_page);
    }
}
