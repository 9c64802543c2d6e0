// The IPsec template pages: address templates, service templates, SA templates and IKE
// templates. Each template's fields lie between its begin and end fields, so that the
// configure form can assemble the lists that several checkboxes or options make.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/ipsec/ipsec.h"
#include "params/params.h"
#include "web/error_pages.h"
#include "web/ipsec_page_parts.h"
#include "web/page_frame.h"
#include "web/ipsec_pages.h"
#include "web/page_table.h"

namespace {

// Templates 1 to 3 get disabled inputs on the address page. A browser leaves disabled fields out
// of a sent form, so their values are shown but never come back.
constexpr int BUILT_IN_ADDRESS_TEMPLATES = 3;

// Turns a null parameter into an empty text. listed() builds a std::string from the result, which
// must not be given a null pointer.
const char* text_of(const char* value) {
    return value ? value : "";
}

// value="..." with the stored text as HTML.
void input(PageOut& p, const char* prefix, int n, const char* suffix, const char* disabled,
           const char* value, int size, const char* ending) {
    // The field is named prefix, number, suffix, as in "iaddr_tmpl4_ip_remote". The disabled text
    // lands directly before value=, so it must be empty or end in a blank. The size serves as both
    // the visible width and the longest input.
    p.out.put("<td><input name=\"%s%d%s\" %svalue=\"", prefix, n, suffix, disabled);
    // The stored text stands inside a quoted attribute, where an unescaped quote would end the
    // value early.
    p.escaped(text_of(value));
    // The ending is written as it is, which lets the last cell of a row pass "</tr>" along.
    p.out.put("\" size=%d maxlength=%d></td>%s", size, size, ending);
}

// Tells whether item is one whole entry of a comma-separated list. Whole entries matter because
// some names begin with others: in "des_iv64,aes" the item "des" is not found, since the first
// entry compared is "des_iv64". Blanks are not skipped, so "aes, des" does not contain "des". A
// null list counts as empty.
bool listed(const char* list, const char* item) {
    std::string all = text_of(list);
    size_t start = 0;
    // Using <= lets start equal the size, which compare() still accepts. It ends the loop because
    // the last entry sets start to the size plus one.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        size_t end = comma == std::string::npos ? all.size() : comma;
        if (all.compare(start, end - start, item) == 0) return true;
        start = end + 1;
    }
    return false;
}

// One kind of numbered template: its parameter prefix, the page without a number (the four
// pages follow it), the heading's text and the name of template k (1..4).
struct TemplateKind {
    // Begins the field names of the kind, including the begin and end fields, so it must be the
    // same prefix as the one used for the template's other fields.
    const char* prefix;
    int first_page;
    UiText title;
    // Gives the address of the name pointer, which the caller reads through and which may hold
    // null. The number k counts from 1 and is not checked, while the parameter arrays count from
    // 0.
    char* const* (*name)(int k);
};

// The lambda captures nothing, which is what allows it to be stored as a plain function pointer.
// The same holds for the two kinds below.
const TemplateKind SERVICE_KIND = {
    "iserv_tmpl", PAGE_ISERV_TMPL, TXT_SERVICE_TEMPLATES,
    [](int k) -> char* const* { return &g_params.iserv_tmpl[k - 1].name; }};
const TemplateKind SA_KIND = {
    "ipsec_tmpl", PAGE_IPSEC_TMPL, TXT_SA_TEMPLATES,
    [](int k) -> char* const* { return &g_params.ipsec_tmpl[k - 1].name; }};
const TemplateKind IKE_KIND = {
    "ipsec_key_exchange", PAGE_IPSEC_IKE, TXT_IKE_TEMPLATES,
    [](int k) -> char* const* { return &g_params.ipsec_key_exchange[k - 1].name; }};

// The page of template n up to its own fields: heading, begin field, the number row (links
// to the four templates' pages) and the name row (the input for this template, the names of
// the others).
void template_page_open(PageOut& p, const TemplateKind& kind, int n, const char* disabled) {
    // A title too long for the buffer is cut off by snprintf, not written past its end.
    char extra[64];
    snprintf(extra, sizeof extra, "%s %d", page_text_of(kind.title), n);
    // Template n lives on page first_page + n, so template 3 of a kind has the id three above the
    // page without a number.
    ipsec_page_open(p, kind.first_page + n, extra);
    // Has to come before the name row, because the name input is one of the fields that belong
    // between begin and end.
    ipsec_marker(p, kind.prefix, n, "_begin");
    // One label column and one column for each of the four templates, with 0 closing the list.
    static const int WIDTHS[] = {50, 150, 150, 150, 150, 0};
    ipsec_table_open(p, WIDTHS);
    p.out.put("<tr><td>%s</td>", page_text_of(TXT_NUMBER));
    for (int k = 1; k <= 4; ++k) {
        p.out.text("<td align=\"center\">");
        // Room for the digit and its terminator; k does not go above 4.
        char label[4];
        snprintf(label, sizeof label, "%d", k);
        ipsec_link(p, kind.first_page + k, label);
        p.out.text("</td>");
    }
    p.out.put("</tr><tr><td>%s</td>", page_text_of(TXT_NAME));
    for (int k = 1; k <= 4; ++k) {
        // Only template n gets an input. The other three names are plain text, so sending the form
        // cannot change them.
        if (k == n) {
            input(p, kind.prefix, k, "_name", disabled, *kind.name(k), 16, "\n");
            continue;
        }
        p.out.text("<td align=\"center\">");
        // Names are entered by users, so they are escaped here as well as in input().
        p.escaped(text_of(*kind.name(k)));
        p.out.text("</td>");
    }
    p.out.text("</tr>");
    ipsec_table_close(p);
    p.out.text("<hr>");
}

// The table end, the end field and the form footer; the page's length.
int template_page_end(PageOut& p, const TemplateKind& kind, int n, int back, int stay) {
    p.out.put("%s<br>", "</tbody></TABLE>\n");
    ipsec_marker(p, kind.prefix, n, "_end");
    return ipsec_page_end(p, back, PAGE_NOT_FOUND, stay);
}

// Leaves the cell and the select open: the caller writes the options and then "</select></td>".
void select_open(PageOut& p, const char* prefix, int n, const char* suffix) {
    p.out.put("<td><select name=\"%s%d%s\" size=1 style=\"width:150px;\">\n", prefix, n, suffix);
}

// Writes a select whose options are marked by looking each one up in the stored list. In every
// option pair the first text is the value that is sent and matched, the second is what the user
// sees. The count must equal the length of the table, since the pointer does not carry it. As with
// select_open, the caller closes the select and the cell. With "multiple" a browser sends the
// field once for each chosen option, so one name can arrive several times.
void list_select(PageOut& p, int n, const char* suffix, const char* size, const char* list,
                 const char* const (*options)[2], size_t count) {
    p.out.put("<td><select name=\"%s%d%s\" %s style=\"width:150px;\">\n", "ipsec_key_exchange", n,
              suffix, size);
    for (size_t i = 0; i < count; ++i) {
        p.out.put("<option value=\"%s\"%s>%s</option>\n", options[i][0],
                  listed(list, options[i][0]) ? " selected" : "", options[i][1]);
    }
}

// Names are looked up by the value itself, not by its distance from first. A range of 1 to 8 reads
// names[1] to names[8], so the table needs an entry at index last.
void number_options(PageOut& p, int first, int last, int selected, const char* const* names) {
    for (int v = first; v <= last; ++v)
        ipsec_option(p, v, v == selected, names[v], "</option>\n");
}

// The numbers a select offers and the one stored; `none` puts "---" (0) first.
struct NumberChoice {
    // Both ends of the range are offered. If the stored number is outside it, no option is marked,
    // and a browser then shows the first one.
    int first, last, selected;
    bool none;
};

// Half a row of the IKE table: the label cell and a select of numbered names.
void number_half(PageOut& p, int n, const char* row_start, UiText label, const char* suffix,
                 NumberChoice choice, const char* const* names, const char* ending) {
    // Writes three cells: label, select and an empty one. Two halves fill the six columns of the
    // IKE table. The left half passes "<tr>" as row start, the right half passes "</tr>" as
    // ending.
    p.out.put("%s<td align=\"right\">%s</td>", row_start, page_text_of(label));
    select_open(p, "ipsec_key_exchange", n, suffix);
    // Belongs to ranges that start at 1; with a range starting at 0 the value 0 would be offered
    // twice.
    if (choice.none) ipsec_option(p, 0, choice.selected == 0, "---", "</option>\n");
    number_options(p, choice.first, choice.last, choice.selected, names);
    p.out.put("</select></td><td></td>%s", ending);
}

// Pairs for list_select. The first text is the stored one, so changing it would stop existing
// settings from being recognised; the second can be reworded freely.
constexpr const char* MODES[][2] = {{"main", "MAIN"}, {"aggressive", "AGGRESSIVE"}};
// Several visible names differ from the stored ones: "des_iv64" appears as "des64" and "null_enc"
// as "none".
constexpr const char* PH2_ENCRYPTION[][2] = {{"3des", "3des"},      {"des", "des"},
                                             {"aes", "aes"},        {"des_iv64", "des64"},
                                             {"des_iv32", "des32"}, {"null_enc", "none"}};
// Here "non_auth" is the stored word behind the visible "none".
constexpr const char* PH2_AUTHENTICATION[][2] = {
    {"hmac_md5", "md5"}, {"hmac_sha1", "sha1"}, {"non_auth", "none"}};

// Writes the rows under the headings from ipsec_ike_page, phase 1 settings mostly in the left
// three columns and phase 2 in the right three. Each row has to fill six cells, or the right half
// slides under the wrong heading. Single choices go through number_half, choices that allow
// several values through list_select.
void ike_rows(PageOut& p, int n, const IpsecKeyExchange& k) {
    const char* kx = "ipsec_key_exchange";
    p.out.put("<tr><td align=\"right\">%s</td>", page_text_of(TXT_NEGOTIATION));
    // The stored modes are a list, so both can be marked at once. The last argument is the number
    // of entries in MODES.
    list_select(p, n, "_modes", "size=2 multiple", k.modes, MODES, 2);
    p.out.text("</select></td><td></td>");
    p.out.put("<td align=\"right\">%s</td>", page_text_of(TXT_ENCAPSULATION_TYPE));
    select_open(p, kx, n, "_encapsulation_mode");
    // Transport mode is the only option and is marked whatever is stored.
    ipsec_option(p, 0, true, page_text_of(TXT_TRANSPORT_MODE), "</option>\n");
    p.out.text("</select></td><td></td></tr>\n");

    number_half(p, n, "<tr>", TXT_DIFFIE_HELLMAN_GROUP, "_dh_group", {1, 8, k.dh_group, false},
                IPSEC_DH_GROUPS, "\n");
    // Unlike the group on the left, this one may be unset: a stored 0 marks "---", while 1 to 8
    // mark a group from the same name table.
    number_half(p, n, "", TXT_DIFFIE_HELLMAN_GROUP, "_pfs_group", {1, 8, k.pfs_group, true},
                IPSEC_DH_GROUPS, "</tr>\n");
    // This range starts at 0, so 0 is a real algorithm here and not "none chosen".
    number_half(p, n, "<tr>", TXT_ENCRYPTION_ALGORITHM, "_encryption_algo_ph1",
                {0, 2, k.encryption_algo_ph1, false}, IPSEC_PH1_ENCRYPTION, "\n");
    p.out.put("<td align=\"right\">%s</td>", page_text_of(TXT_ENCRYPTION_ALGORITHM));
    list_select(p, n, "_encryption_algo_ph2", "size=5 multiple", k.encryption_algo_ph2,
                PH2_ENCRYPTION, 6);
    p.out.text("</select></td><td></td></tr>\n");

    number_half(p, n, "<tr>", TXT_HASH_ALGORITHM, "_hash_algo_ph1", {0, 1, k.hash_algo_ph1, false},
                IPSEC_PH1_HASH, "\n");
    p.out.put("<td align=\"right\">%s</td>", page_text_of(TXT_AUTHENTICATION_ALGORITHM));
    list_select(p, n, "_auth_algo_ph2", "size=3 multiple", k.auth_algo_ph2, PH2_AUTHENTICATION, 3);
    p.out.text("</select></td><td></td></tr>\n");

    p.out.put("<tr><td align=\"right\">%s</td>", page_text_of(TXT_IKE_SA_LIFETIME));
    // The lifetime is kept as text, not as a number, hence the escaping and the missing
    // conversion. Its input has a fixed pixel width like the selects, which is why input() is not
    // used.
    p.out.put("<td><input name=\"%s%d%s\" value=\"", kx, n, "_lifetime_ph1");
    p.escaped(text_of(k.lifetime_ph1));
    p.out.text("\" size=10 maxlength=10 style=\"width:150px;\"></td>");
    p.out.put("<td>%s</td>", page_text_of(TXT_SEC));
    p.out.put("<td align=\"right\">%s</td><td align=\"left\">", page_text_of(TXT_WITH_AH_PROTOCOL));
    ipsec_checkbox(p, ipsec_name(kx, n, "_with_ah"), k.with_ah);
    p.out.text("</td><td></td></tr>\n");

    // The three empty cells take up the left half, so that this lifetime stands in the phase 2
    // columns.
    p.out.put("<tr><td></td><td></td><td></td><td align=\"right\">%s</td>",
              page_text_of(TXT_IPSEC_SA_LIFETIME));
    p.out.put("<td><input name=\"%s%d%s\" value=\"", kx, n, "_lifetime_ph2");
    p.escaped(text_of(k.lifetime_ph2));
    p.out.text("\" size=10 maxlength=10 style=\"width:150px;\"></td>\n");
    p.out.put("<td>%s</td></tr>\n", page_text_of(TXT_SEC));
    p.out.text("<tr><td></td><td></td><td></td><td></td></tr>\n");
}

// Writes the service checkboxes and leaves the table open in both branches; template_page_end
// closes it.
void services_table(PageOut& p, int n, const char* list) {
    // Template 1 always shows the single service "ALL", whatever its stored list says. The box is
    // disabled, so a browser does not send it.
    if (n == 1) {
        static const int WIDTHS[] = {80, 50, 0};
        ipsec_table_open(p, WIDTHS);
        p.out.put("<tr><td align=\"right\">%s</td><td align=\"left\">", "ALL");
        p.out.put("<INPUT NAME=\"%s\" disabled TYPE=CHECKBOX VALUE=\"%s\" CHECKED>\n</tr>",
                  "iserv_tmpl1_services", "ALL");
        return;
    }
    static const int WIDTHS[] = {100, 50, 100, 50, 100, 50, 100, 50, 0};
    ipsec_table_open(p, WIDTHS);
    int shown = 0;
    for (const IpsecService& s : IPSEC_SERVICES) {
        // Skipped before it is counted, so the rows still hold five services each. "ALL" is
        // offered by template 1 only.
        if (strcmp(s.name, "ALL") == 0) continue;
        // A row opens before services 0, 5, 10 and so on, and closes after each fifth. With seven
        // services the second row opens at shown == 5 and is ended by the end of the table.
        if (shown % 5 == 0) p.out.text("<tr>");
        p.out.put("<td align=\"right\">%s</td><td align=\"left\">", s.name);
        // All boxes of a template share one field name and differ in value only. Each checked box
        // is sent as a field of its own, and together these make the list that listed() searches.
        p.out.put("<INPUT NAME=\"%s\" TYPE=CHECKBOX VALUE=\"%s\"%s>\n",
                  ipsec_name("iserv_tmpl", n, "_services"), s.name,
                  listed(list, s.name) ? " CHECKED" : "");
        if (++shown % 5 == 0) p.out.text("</tr>");
    }
}

} // namespace

// Shows all address templates on one page, so each row gets its own begin and end field instead of
// a pair for the page.
int iaddr_tmpl_page(HttpConnection& c) {
    // Checked before PageOut is created, so that a request without TLS gets the error page alone
    // and no setting.
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    PageOut p(c);
    ipsec_page_open(p, PAGE_IADDR_TMPL, page_text_of(TXT_ADDRESS_TEMPLATES));
    static const int WIDTHS[] = {50, 150, 150, 150, 150, 0};
    ipsec_table_open(p, WIDTHS);
    p.out.put("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n",
              page_text_of(TXT_NUMBER), page_text_of(TXT_NAME), page_text_of(TXT_REMOTE_IPV4),
              page_text_of(TXT_LOCAL_IPV6), page_text_of(TXT_REMOTE_IPV6));
    for (int n = 1; n <= IPSEC_ADDRESS_TEMPLATES; ++n) {
        const IaddrTmpl& t = g_params.iaddr_tmpl[n - 1];
        // The trailing blank separates the word from value= in input().
        const char* disabled = n <= BUILT_IN_ADDRESS_TEMPLATES ? "disabled " : "";
        ipsec_marker(p, "iaddr_tmpl", n, "_begin");
        p.out.put("<tr><td>%d</td>\n", n);
        input(p, "iaddr_tmpl", n, "_name", disabled, t.name, 18, "\n");
        input(p, "iaddr_tmpl", n, "_ip_remote", disabled, t.ip_remote, 18, "\n");
        input(p, "iaddr_tmpl", n, "_ip6_local", disabled, t.ip6_local, 44, "\n");
        // The last cell also closes the row; the end field then follows the last input of template
        // n.
        input(p, "iaddr_tmpl", n, "_ip6_remote", disabled, t.ip6_remote, 44, "</tr>\n");
        ipsec_marker(p, "iaddr_tmpl", n, "_end");
    }
    p.out.put("%s<br>", "</tbody></TABLE>\n");
    return ipsec_page_end(p, PAGE_IPSEC_RULES, PAGE_NOT_FOUND, PAGE_IADDR_TMPL);
}

int iserv_tmpl_page(HttpConnection& c) {
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    // The result is used as n - 1 to index the parameters, so it must lie in 1 to 4, also for the
    // registered page id that carries no number.
    int n = ipsec_template_number(c.page_id, PAGE_ISERV_TMPL);
    PageOut p(c);
    // Template 1 is fixed: its name is disabled here, and services_table disables its service
    // under the same condition.
    template_page_open(p, SERVICE_KIND, n, n == 1 ? "disabled " : "");
    services_table(p, n, g_params.iserv_tmpl[n - 1].services);
    return template_page_end(p, SERVICE_KIND, n, PAGE_IPSEC_RULES, PAGE_IPSEC_RULES);
}

// Shows one SA template: how the peers authenticate, the pre-shared key and which IKE template is
// used. All fields can be edited for each of the four templates.
int ipsec_tmpl_page(HttpConnection& c) {
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    int n = ipsec_template_number(c.page_id, PAGE_IPSEC_TMPL);
    const IpsecTmpl& t = g_params.ipsec_tmpl[n - 1];
    PageOut p(c);
    template_page_open(p, SA_KIND, n, "");
    static const int WIDTHS[] = {200, 150, 250, 0};
    ipsec_table_open(p, WIDTHS);
    p.out.put("<tr><td>%s</td>", page_text_of(TXT_AUTHENTICATION_TYPE));
    select_open(p, "ipsec_tmpl", n, "_certificate");
    ipsec_option(p, 0, t.certificate == 0, page_text_of(TXT_PRE_SHARED_KEY), "</option>\n");
    ipsec_option(p, 1, t.certificate == 1, page_text_of(TXT_CERTIFICATES), "</option>\n");
    p.out.text("</select></td><td></td>\n");
    p.out.put("</tr><tr><td>%s</td><td align=\"left\">", page_text_of(TXT_VERIFY_CERTIFICATE));
    ipsec_checkbox(p, ipsec_name("ipsec_tmpl", n, "_verify"), t.verify);
    p.out.text("</td><td></td>\n");
    // The key never reaches the page: "*****" stands for a stored one, and the store refuses
    // "*****" as a new key, so sending the form back keeps it.
    p.out.put("</tr><tr><td>%s</td>", page_text_of(TXT_PRE_SHARED_KEY));
    p.out.put("<td><input name=\"%s%d%s\" value=\"%s\" size=16 maxlength=16></td>\n", "ipsec_tmpl",
              n, "_psk", t.psk && *t.psk ? "*****" : "");
    p.out.put("<td></td></tr><tr><td>%s</td>", "IKE");
    select_open(p, "ipsec_tmpl", n, "_key_exchange");
    // The value 0 stands for no IKE template, which is why real templates count from 1.
    ipsec_option(p, 0, t.key_exchange == 0, "---", "</option>\n");
    for (int k = 1; k <= 4; ++k) {
        // IKE templates without a name are not offered. If the stored number points to one, no
        // option is marked and a browser shows "---".
        const char* name = g_params.ipsec_key_exchange[k - 1].name;
        // The option's value is the number k, so renaming an IKE template does not break the
        // reference.
        if (name && *name) ipsec_option(p, k, t.key_exchange == k, name, "</option>\n");
    }
    p.out.text("</select></td><td>");
    // Leads to IKE template 1, whichever template is selected above; the number row there reaches
    // the others.
    ipsec_link(p, PAGE_IPSEC_IKE + 1, page_text_of(TXT_EDIT_IKE_TEMPLATES));
    p.out.text("</td></tr>\n");
    return template_page_end(p, SA_KIND, n, PAGE_IPSEC_RULES, PAGE_IPSEC_RULES);
}

// Shows one IKE template. Back and stay both lead to the first SA template's page, as the SA
// templates are where IKE templates are chosen.
int ipsec_ike_page(HttpConnection& c) {
    if (!c.runs_tls()) return error_page_403(c, IPSEC_HTTPS_REQUIRED);
    int n = ipsec_template_number(c.page_id, PAGE_IPSEC_IKE);
    PageOut p(c);
    template_page_open(p, IKE_KIND, n, "");
    // Two equal halves of label, field and unit, one for each phase, matching the three cells that
    // number_half writes.
    static const int WIDTHS[] = {200, 150, 50, 200, 150, 50, 0};
    ipsec_table_open(p, WIDTHS);
    p.out.put("<tr><td></td><td align=\"center\">%s</td>", page_text_of(TXT_PHASE1));
    p.out.put("<td></td><td></td><td align=\"center\">%s</td><td></td></tr>",
              page_text_of(TXT_PHASE2));
    ike_rows(p, n, g_params.ipsec_key_exchange[n - 1]);
    return template_page_end(p, IKE_KIND, n, PAGE_IPSEC_TMPL + 1, PAGE_IPSEC_TMPL + 1);
}

// Connects page ids to the functions that build them. The pages can be generated only after this
// has run.
void ipsec_pages_register() {
    page_generator_register(PAGE_IPSEC_STATUS, PAGE_IPSEC_STATUS, get_status_ipsec);
    page_generator_register(PAGE_IPSEC_CONFIG, PAGE_IPSEC_CONFIG, ipsec_config_page);
    page_generator_register(PAGE_IPSEC_RULES, PAGE_IPSEC_RULES, ipsec_rules_page);
    page_generator_register(PAGE_IADDR_TMPL, PAGE_IADDR_TMPL, iaddr_tmpl_page);
    // The range takes in the page without a number and the four template pages after it, five ids
    // for one generator. The generator works out the template from the page id. The next two kinds
    // are registered in the same way.
    page_generator_register(PAGE_ISERV_TMPL, PAGE_ISERV_TMPL + 4, iserv_tmpl_page);
    page_generator_register(PAGE_IPSEC_TMPL, PAGE_IPSEC_TMPL + 4, ipsec_tmpl_page);
    page_generator_register(PAGE_IPSEC_IKE, PAGE_IPSEC_IKE + 4, ipsec_ike_page);
}
