// The IPsec status page (the loader's dumps with the keys masked, the IKE daemon's log), the
// main switches and the rules page. Every page of the group answers over HTTPS only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "net/ipsec/ipsec.h"
#include "params/params.h"
#include "platform/platform.h"
#include "web/error_pages.h"
#include "web/ipsec_page_parts.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {

// Builds three IPsec pages from g_params and from live data. The status page can be larger than
// the output area, so loader_dump and racoon_log send it in pieces, restarting at the beginning of
// the area each time. The configuration and rules pages are forms built between ipsec_page_open
// and ipsec_page_end. In the rules table, each row function closes the cell and row left open by
// the one before it, so rule_row and default_rule depend on being called in order after the
// heading row.
constexpr const char* RACOON_LOG = "/var/tmp/racoon.log";
// Upper limit for one read of the log, whatever room the page offers.
constexpr size_t LOG_PIECE = 48128;
constexpr size_t PAGE_RESERVE = 1024; // what the page needs after a piece of dump or log
constexpr const char* GREY = "<B><FONT COLOR=#808080>";
constexpr const char* GREY_END = "</FONT></B>";

// Sends what the page holds; the page goes on from the start of the output area.
void send_so_far(PageOut& p) {
    p.c.flush_output(p.end());
    p.out.length = 0;
}

// A dump of the loader, keys masked, as HTML: escaping may make it longer, so it is read
// into a quarter of the room.
void loader_dump(PageOut& p, UiText label, const char* argument) {
    p.out.put("<tr><th>%s</th><td><pre>", page_text_of(label));
    // Sending first empties the page, so the room measured next is the whole output area and not
    // what earlier text left over.
    send_so_far(p);
    // With 9216 bytes of room, 1024 are kept back and the dump gets (9216 - 1024) / 4 = 2048. If
    // the room does not exceed the reserve, it gets 0.
    size_t room = p.room() > PAGE_RESERVE ? (p.room() - PAGE_RESERVE) / 4 : 0;
    // One byte more than the room, for the terminator.
    std::vector<char> dump(room + 1, '\0');
    int length = call_setkey(dump.data(), dump.size(), argument);
    dump[static_cast<size_t>(length)] = '\0';
    // Masking takes place in the private buffer, before any of the dump is copied to the page. It
    // returns the length to use from here on, which replaces the one from call_setkey.
    size_t masked = ipsec_mask_keys(dump.data());
    p.escaped_n(dump.data(), masked);
    send_so_far(p);
    p.out.text("</pre></td></tr>");
}

// Copies the log into the page piece by piece, so its size is not bound by the output area. If it
// cannot be opened, a message goes to stderr and the page continues without this table.
void racoon_log(PageOut& p) {
    std::string real = sys_path(RACOON_LOG);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // %m prints the error text for errno, so no other call may come between the failed open
        // and this line.
        fprintf(stderr, "%s() open(\"%s\"): %m\n", "get_status_ipsec", RACOON_LOG);
        return;
    }
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n<tr><td><pre>");
    std::vector<char> piece(LOG_PIECE);
    while (true) {
        // Sent at the top of the loop, so each round starts with an empty page, and the closing
        // tags after the last round have room as well.
        send_so_far(p);
        // Leaves space for each byte to grow to six characters when escaped. With 61440 bytes of
        // room, (61440 - 1024) / 6 allows a read of 10069.
        size_t room = p.room() > PAGE_RESERVE ? (p.room() - PAGE_RESERVE) / 6 : 0;
        if (room > piece.size()) room = piece.size();
        ssize_t n = read(fd, piece.data(), room);
        // The end of the file and a read error both end the loop; what was read before is already
        // sent.
        if (n <= 0) break;
        p.escaped_n(piece.data(), static_cast<size_t>(n));
    }
    close(fd);
    p.out.text("</pre></td></tr></tbody></TABLE>\n");
}

// A template select: "---" and every template with a name.
void template_select(PageOut& p, int rule, const char* suffix, int selected, int count,
                     char* const* (*name_of)(int)) {
    p.out.put("<select name=\"%s\" size=1 style=\"width:200px;\">\n",
              ipsec_name("ipsec_rule", rule, suffix));
    // Value 0 means that no template is chosen, which is why the real templates are numbered from
    // 1.
    ipsec_option(p, 0, selected == 0, "---", "\n");
    for (int t = 1; t <= count; ++t) {
        const char* name = *name_of(t);
        // Unnamed templates are skipped without renumbering the others: if only 1 and 3 have
        // names, the values offered are 0, 1 and 3. The value is thus always the template's own
        // number.
        if (!name || !*name) continue;
        ipsec_option(p, t, selected == t, name, "\n");
    }
    p.out.text("</select>\n");
}

// This and the next two functions turn a template number starting at 1 into the address of that
// entry's name. They share one signature, so template_select can serve three different template
// types.
char* const* address_name(int t) {
    return &g_params.iaddr_tmpl[t - 1].name;
}
char* const* service_name(int t) {
    return &g_params.iserv_tmpl[t - 1].name;
}
char* const* sa_name(int t) {
    return &g_params.ipsec_tmpl[t - 1].name;
}

// The index is the action value stored in a rule, so the order must not change. The default rule
// offers only the first two.
constexpr UiText ACTION_TEXTS[] = {TXT_ALLOW_ALL, TXT_DROP_ALL, TXT_REQUIRE_IPSEC};

void exceptions(PageOut& p) {
    p.out.put("<DIV ALIGN=LEFT>%s%s%s</DIV>\n", GREY, page_text_of(TXT_IPSEC_EXCEPTIONS), GREY_END);
    static const int WIDTHS[] = {50, 100, 50, 100, 50, 100, 50, 100, 0};
    ipsec_table_open(p, WIDTHS);
    struct Exception {
        const char* name;
        const char* label;
        uint8_t on;
    };
    const Exception LIST[] = {{"ipsec_bonjour", "Bonjour", g_params.ipsec_bonjour},
                              {"ipsec_dhcp", "DHCP", g_params.ipsec_dhcp},
                              {"ipsec_ftp", "FTP", g_params.ipsec_ftp},
                              {"ipsec_netbios", "NetBIOS", g_params.ipsec_netbios},
                              {"ipsec_slp", "SLP", g_params.ipsec_slp}};
    p.out.text("<tr><td align=\"right\">");
    for (size_t i = 0; i < sizeof LIST / sizeof LIST[0]; ++i) {
        ipsec_checkbox(p, LIST[i].name, LIST[i].on);
        // The last entry closes the table row, while the others open the cell for the next
        // checkbox.
        bool last = i + 1 == sizeof LIST / sizeof LIST[0];
        p.out.put(last ? "</td><td>%s</td></tr>\n" : "</td><td>%s</td><td align=\"right\">",
                  LIST[i].label);
    }
    ipsec_table_close(p);
    p.out.text("<hr>\n");
}

// Begins by closing the last cell of the row above and leaves its own last cell open, so rows can
// follow one another without a special case. n counts from 1: rule 3 is g_params.ipsec_rule[2],
// with fields such as ipsec_rule3_enabled.
void rule_row(PageOut& p, int n) {
    const IpsecRule& rule = g_params.ipsec_rule[n - 1];
    p.out.put("</td></tr><tr><td>%d</td><td>", n);
    ipsec_checkbox(p, ipsec_name("ipsec_rule", n, "_enabled"), rule.enabled);
    p.out.text("</td><td>");
    // The count limits which array entries are looked up: 8 address templates here, and 4 each for
    // services and security associations below.
    template_select(p, n, "_iaddr_tmpl", rule.iaddr_tmpl, 8, address_name);
    p.out.text("</td><td>");
    template_select(p, n, "_iserv_tmpl", rule.iserv_tmpl, 4, service_name);
    p.out.text("</td><td>");
    p.out.put("<select name=\"%s\" size=1 style=\"width:150px;\">\n",
              ipsec_name("ipsec_rule", n, "_action"));
    for (int a = 0; a < 3; ++a)
        ipsec_option(p, a, rule.action == a, page_text_of(ACTION_TEXTS[a]), "\n");
    p.out.text("</select>\n</td><td>");
    template_select(p, n, "_ipsec_tmpl", rule.ipsec_tmpl, 4, sa_name);
}

// Ends the table that the rule rows leave open: it closes the last rule, adds the default action
// and a row of edit links, then writes the closing table tags itself.
void default_rule(PageOut& p) {
    p.out.put("</td></tr><tr><td>%s</td><td></td><td>%s</td><td>%s</td>",
              page_text_of(TXT_DEFAULT_RULE), "All IP addresses", "All services");
    p.out.put("<td><select name=\"%s\" size=1 style=\"width:150px;\">\n", "ipsec_def_action");
    for (int a = 0; a < 2; ++a)
        ipsec_option(p, a, g_params.ipsec_def_action == a, page_text_of(ACTION_TEXTS[a]), "\n");
    p.out.text("</select>\n</td><td></td></tr><tr><td></td><td></td><td>");
    ipsec_link(p, PAGE_IADDR_TMPL, page_text_of(TXT_EDIT_ADDRESS_TEMPLATES));
    p.out.text("</td><td>");
    // The service and SA links add 1 to open the page of template 1 directly (43 and 48), while
    // the address templates are linked by their base page, 41.
    ipsec_link(p, PAGE_ISERV_TMPL + 1, page_text_of(TXT_EDIT_SERVICE_TEMPLATES));
    p.out.text("</td><td></td><td>");
    ipsec_link(p, PAGE_IPSEC_TMPL + 1, page_text_of(TXT_EDIT_SA_TEMPLATES));
    p.out.put("</td></tr>%s", "</tbody></TABLE>\n");
    p.out.text("<br>");
}

} // namespace

int get_status_ipsec(HttpConnection& c) {
    // Checked before a PageOut exists, so a refused request gets the 403 page alone with no part
    // of this one.
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    c.page_id = PAGE_IPSEC_STATUS;
    PageOut p(c);
    p.header();
    p.heading(page_text_of(TXT_STATUS), "IPsec");
    static const int WIDTHS[] = {100, 250, 0};
    ipsec_table_open(p, WIDTHS);
    // The setkey option -D dumps the security associations, and -DP the policies.
    loader_dump(p, TXT_SAD_ENTRIES, "-D");
    loader_dump(p, TXT_SPD_ENTRIES, "-DP");
    p.out.put("<tr><th>%s</th></tr>", page_text_of(TXT_RACOON_LOG_FILE));
    // The table is closed before the log because racoon_log opens one of its own, or writes
    // nothing when there is no log to open.
    ipsec_table_close(p);
    racoon_log(p);
    p.out.text("<br><hr>");
    p.out.length += reload_button(c, p.end());
    return p.footer();
}

int ipsec_config_page(HttpConnection& c) {
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    PageOut p(c);
    ipsec_page_open(p, PAGE_IPSEC_CONFIG, nullptr);
    static const int SWITCH_WIDTHS[] = {100, 50, 0};
    ipsec_table_open(p, SWITCH_WIDTHS);
    p.out.put("<tr><td align=\"left\">%s</td><td>", "IPsec");
    ipsec_checkbox(p, "ipsec", g_params.ipsec);
    p.out.put("</td></tr>\n<tr><td align=\"left\">%s</td><td>", page_text_of(TXT_TEST_MODE));
    ipsec_checkbox(p, "ipsec_testmode", g_params.ipsec_testmode);
    p.out.text("</td></tr>");
    ipsec_table_close(p);
    p.out.text("<hr>\n");
    static const int CHOICE_WIDTHS[] = {250, 150, 0};
    ipsec_table_open(p, CHOICE_WIDTHS);
    // The three arrays run in parallel and are indexed by the stored ipsec_config value: 0 uses
    // the configured rules and links to the rules page, 1 uses the files and links to the page
    // that loads them.
    const UiText LABELS[] = {TXT_USE_CONFIGURED_RULES, TXT_USE_CONFIGURATION_FILES};
    const UiText LINKS[] = {TXT_EDIT_RULES, TXT_LOAD_FILES};
    const int TARGETS[] = {PAGE_IPSEC_RULES, PAGE_IPSEC_LAST};
    for (int v = 0; v < 2; ++v) {
        p.out.text(v == 0 ? "<tr><td>" : "</td></tr><tr><td>");
        p.out.put("<input type=\"radio\"  name=\"%s\" value=\"%d\"%s>%s", "ipsec_config", v,
                  g_params.ipsec_config == v ? "checked" : "", page_text_of(LABELS[v]));
        p.out.text("</td><td>");
        ipsec_link(p, TARGETS[v], page_text_of(LINKS[v]));
    }
    p.out.put("</td></tr>%s<br>", "</tbody></TABLE>\n");
    return ipsec_page_end(p, PAGE_NOT_FOUND, PAGE_NOT_FOUND, PAGE_NOT_FOUND);
}

int ipsec_rules_page(HttpConnection& c) {
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    PageOut p(c);
    ipsec_page_open(p, PAGE_IPSEC_RULES, page_text_of(TXT_RULES));
    exceptions(p);
    p.out.put("<DIV ALIGN=LEFT>%s%s%s</DIV>\n", GREY, page_text_of(TXT_IPSEC_RULES), GREY_END);
    static const int WIDTHS[] = {120, 50, 200, 200, 150, 220, 0};
    ipsec_table_open(p, WIDTHS);
    // The last heading cell is left open on purpose; the first rule_row closes it.
    p.out.put("<tr><td>%s</td><td></td><td>%s</td><td>%s</td><td>%s</td><td>%s",
              page_text_of(TXT_RULE), page_text_of(TXT_ADDRESS_FILTER),
              page_text_of(TXT_SERVICE_FILTER), page_text_of(TXT_ACTION),
              page_text_of(TXT_SECURITY_ASSOCIATION_SA));
    for (int n = 1; n <= IPSEC_RULES; ++n)
        rule_row(p, n);
    default_rule(p);
    // Back leads to the main IPsec page, there is no next page, and the stay target is this page
    // itself.
    return ipsec_page_end(p, PAGE_IPSEC_CONFIG, PAGE_NOT_FOUND, PAGE_IPSEC_RULES);
}
