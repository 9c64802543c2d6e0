// The wireless settings (config/wavlan.html) and wired 802.1X (config/authenticate.html):
// forms to cgibin/configure whose fields are the Wi-Fi and 802.1X parameters. Stored texts
// and the values of a scan-list entry taken as preset are written escaped.
#include "web/wifi_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/interface/interface.h"
#include "net/wifi/wifi.h"
#include "params/params.h"
#include "web/error_pages.h"
#include "web/page_frame.h"
#include "web/page_out.h"

namespace {

// Writes two settings pages whose forms go to cgibin/configure: the wireless page and the wired
// 802.1X page, which share the 802.1X rows, the scripts and the footer. The rows are written with
// fixed ids, and the scripts show or hide them by those ids as the selections change. The wireless
// page can take its values from a scan-list entry instead of the stored parameters. That entry is
// valid under the Wi-Fi lock only, which preset_entry takes and get_config_wavelan releases after
// the last row that uses it.
constexpr int PAGE_CA_CERTS = 33;
constexpr const char* TABLE = "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n";
constexpr const char* TABLE_END = "</tbody></TABLE>\n";
constexpr const char* FORM_TABLE =
    "<table border=\"0\" cellpadding=\"2\" width=\"80%\"><tbody valign=\"center\">\n";
constexpr const char* SEPARATOR =
    "<td colspan=\"3\" height=\"40\" align=\"center\"><hr /></td></tr>\n";

// Hides the six 802.1X rows and then shows those the chosen type needs: 3 gets user and password,
// 5 adds the inner, anonymous and add-on rows, 6 and 7 also the options row; 1 and 4 show none.
// The ids must match those in eap_auth_rows. An argument of 1 leaves all hidden.
const char* const CHK_AUTH =
    "<script type=\"text/javascript\">\n"
    "function show(id,on){var e=document.getElementById(id);if(e)e.style.display=on?'':'none';}\n"
    "function chkAuth(alloff){\n"
    " var rows=['wifi_auth_user','wifi_auth_pass','wifi_auth_opt','wifi_auth_inner',"
    "'wifi_auth_ano','wifi_auth_add'];\n"
    " for(var i=0;i<rows.length;i++)show(rows[i],0);\n"
    " var s=document.two.eap_auth_type;\n"
    " if(alloff=='1'||!s)return;\n"
    " var t=s.value;\n"
    " if(t==3){show('wifi_auth_user',1);show('wifi_auth_pass',1);}\n"
    " if(t==6||t==7)show('wifi_auth_opt',1);\n"
    " if(t==5||t==6||t==7){show('wifi_auth_user',1);show('wifi_auth_pass',1);"
    "show('wifi_auth_inner',1);show('wifi_auth_ano',1);show('wifi_auth_add',1);}\n"
    "}\n"
    "</script>\n";

// Both pages define preCheck under the same name, so the shared rows can call it without knowing
// their page.
const char* const PRECHECK_AUTH =
    "<script type=\"text/javascript\">\nfunction preCheck(){chkAuth(0);}\n</script>\n";

// Hides all rows and shows them again by mode: a mode other than 1 leaves them hidden. Encryption
// 1 or 2 shows the WEP rows; otherwise the PSK row appears, but only when the 802.1X type is 1 or
// its field is absent, as it is over HTTP. It relies on show and chkAuth from CHK_AUTH.
const char* const PRECHECK_WAVLAN =
    "<script type=\"text/javascript\">\n"
    "function preCheck(){\n"
    " var rows=['wifi_ssid','wifi_roa1','wifi_roaming','wifi_roamthold','wifi_roamivalshort',"
    "'wifi_roamivallong','wifi_roa2','wifi_enc','wifi_authhr','wifi_auth','wepkeyid','wepkeyas',"
    "'wepkey1','wepkey2','wepkey3','wepkey4','wifi_psk'];\n"
    " for(var i=0;i<rows.length;i++)show(rows[i],0);\n"
    " var f=document.two;\n"
    " if(f.wifi_mode.value!=1){chkAuth(1);return;}\n"
    " show('wifi_ssid',1);show('wifi_roa1',1);show('wifi_roa2',1);show('wifi_roaming',1);\n"
    " var r=document.getElementById('wifi_roam');\n"
    " if(r&&r.checked){show('wifi_roamthold',1);show('wifi_roamivalshort',1);"
    "show('wifi_roamivallong',1);}\n"
    " show('wifi_enc',1);show('wifi_authhr',1);show('wifi_auth',1);\n"
    " var e=f.wifi_encrypt.value;\n"
    " if(e==1||e==2){show('wepkeyid',1);show('wepkeyas',1);show('wepkey1',1);show('wepkey2',1);"
    "show('wepkey3',1);show('wepkey4',1);}\n"
    " else if(!f.eap_auth_type||f.eap_auth_type.value==1)show('wifi_psk',1);\n"
    " chkAuth(0);\n"
    "}\n"
    "</script>\n";

const char* text_of(int id) {
    return page_text_of(id);
}

// Text parameters may be null when unset; the pages show those as empty.
const char* stored(const char* text) {
    return text ? text : "";
}

// An INPUT whose value is outside text (stored by a form or seen on the air).
void text_input(PageOut& p, const char* name, const char* value, int size, int max) {
    // The value is escaped because a quote in it would otherwise end the attribute.
    p.out.put("<INPUT NAME=\"%s\" VALUE=\"", name);
    p.escaped(value);
    p.out.put("\" SIZE=%d MAXLENGTH=%d>", size, max);
}

// The label is written as it is, so callers pass fixed labels and UI texts, not outside text.
void option(PageOut& p, int value, bool selected, const char* label) {
    p.out.put("<OPTION VALUE=\"%d\" %s>", value, selected ? "SELECTED" : "");
    p.out.put("%s\n", label);
}

// size is the SIZE attribute as the page writes it: "1" or "\"1\"".
void select_open(PageOut& p, int label, const char* name, const char* size, const char* extra) {
    // Leaves the SELECT and its cell open: the caller adds the options and the closing tags.
    p.out.put("<TD>%s</TD> ", text_of(label));
    p.out.put("<TD><SELECT NAME=\"%s\" SIZE=%s%s>\n", name, size, extra);
}

// The position in labels is the value sent, 0 to 5. A stored value outside that range marks no
// option, and the browser then shows the first.
void phase_select(PageOut& p, const char* id, int label, const char* name, int value,
                  const char* const labels[6]) {
    p.out.put("<TR id=\"%s\">", id);
    select_open(p, label, name, "1", "");
    for (int i = 0; i < 6; ++i)
        option(p, i, i == value, labels[i]);
    p.out.text("</SELECT></TD></TR>\n");
}

void note_row(PageOut& p, const char* id, int label, const char* name, const char* value,
              int note) {
    p.out.put("<TR id=\"%s\"><TD>%s<TD>", id, text_of(label));
    text_input(p, name, value, 32, 64);
    p.out.put(" (%s)</TR>\n", text_of(note));
}

// The 802.1X rows of both configuration pages.
void eap_auth_rows(PageOut& p, bool preset) {
    static const char* const phase1[6] = {"---",    "PEAPLABEL0", "PEAPLABEL1",
                                          "PEAPV0", "PEAPV1",     "FASTPROV1"};
    static const char* const phase2[6] = {"---", "CHAP", "MS-CHAPv2", "PAP", "EPA-MD5", "EPA-TLS"};
    static const char* const types[] = {"MD5", "TLS", "TTLS", "PEAP", "FAST"};
    // With a preset none of the types 3 to 7 is marked, so the browser shows "---", either as
    // marked or as the first option.
    int type = preset ? 1 : g_params.eap_auth_type;
    p.out.text("<TR id=\"wifi_auth\">");
    select_open(p, TXT_AUTHENTICATION, "eap_auth_type", "\"1\"",
                " onchange=\"javascript:preCheck()\"");
    option(p, 1, g_params.eap_auth_type == 1, "---");
    // Types start at 3, hence the offset: 3 is "MD5" and 7 is "FAST". Type 3 reads "EAP-MD5" while
    // g_wifi_state is 0.
    for (int t = 3; t <= 7; ++t)
        option(p, t, t == type, t == 3 && g_wifi_state == 0 ? "EAP-MD5" : types[t - 3]);
    p.out.text("</SELECT></TD></TR>\n");
    p.out.put("<TR id=\"wifi_auth_user\"><TD>%s<TD>", text_of(TXT_USER_NAME));
    text_input(p, "eap_auth_name", stored(g_params.eap_auth_name), 32, 64);
    p.out.text("\n");
    p.out.put("<TR id=\"wifi_auth_pass\"><TD>%s<TD>", text_of(TXT_PASSWORD));
    // The password itself is not written into the page: five asterisks say that one is stored, an
    // empty field that none is.
    p.out.put("<INPUT NAME=\"%s\" TYPE=PASSWORD VALUE=\"%s\" SIZE=32 MAXLENGTH=64></TR>\n",
              "eap_auth_pwd", *stored(g_params.eap_auth_pwd) ? "*****" : "");
    // Row ids and parameter names cross here: the row "wifi_auth_opt" sends eap_auth_inner and
    // "wifi_auth_inner" sends eap_auth_opt. The scripts go by the ids and the form handler gets
    // the names, so neither can be renamed alone.
    phase_select(p, "wifi_auth_opt", TXT_PEAP_EAP_FAST_OPTIONS, "eap_auth_inner",
                 g_params.eap_auth_inner, phase1);
    phase_select(p, "wifi_auth_inner", TXT_INNER_AUTHENTICATION, "eap_auth_opt",
                 g_params.eap_auth_opt, phase2);
    note_row(p, "wifi_auth_ano", TXT_ANONYMOUS_NAME, "eap_auth_anonymous_name",
             stored(g_params.eap_auth_anonymous_name), TXT_FOR_UNENCRYPTED_EAP_PART);
    note_row(p, "wifi_auth_add", TXT_WPA_ADD_ON, "eap_auth_wpa_addon",
             stored(g_params.eap_auth_wpa_addon), TXT_OPTIONAL);
}

// The settings form: saved through cgibin/configure in the page's language, so that its
// answer comes in that language too.
void form_open(PageOut& p, const char* extra) {
    // The name "two" is what the scripts look up as document.two. extra is put straight after the
    // method and must begin with its own blank.
    p.out.put("<form name=\"two\" action=\"/%s_%s\" method=\"get\"%s>\n",
              page_name(PAGE_CGI_CONFIGURE), p.language(), extra);
}

void form_start(PageOut& p) {
    form_open(p, "");
    p.out.text(FORM_TABLE);
    const int widths[] = {220, 650, 0};
    p.width_row(widths);
}

int form_footer_and_end(PageOut& p, int page_id) {
    // Closes the cell and row that the last row of the caller left open, then the table.
    p.out.put("</td></tr>\n%s\n", TABLE_END);
    p.out.text("<hr>");
    p.out.text(TABLE);
    // Sends the page's number along with the settings as the hidden field "page".
    p.out.put("<TR><TH ALIGN=RIGHT VALIGN=BASELINE><input type=hidden name=\"%s\" value=\"%d\">\n",
              "page", page_id);
    p.out.put("<input type=submit value=\"%s\"><br><br></th>\n", text_of(TXT_SAVE));
    // After the reset the rows are set again, because the restored selection may need other rows
    // than the one just dropped.
    p.out.put("<TH WIDTH=250 ALIGN=LEFT VALIGN=BASELINE><input type=reset value=\"%s\" "
              "onclick=\"document.two.reset();chkAuth(0);\"></TH>\n</FORM>\n",
              text_of(TXT_CANCEL));
    p.out.text("<TH WIDTH=250 ALIGN=RIGHT VALIGN=BASELINE>");
    // The helper writes at the end of the output and returns how much it wrote; without adding
    // that, the next text would overwrite it.
    p.out.length += reload_button(p.c, p.end());
    p.out.put("</TH>%s", TABLE_END);
    return p.footer();
}

void head(PageOut& p, const char* right_title, bool wavlan) {
    p.out.length += page_header(p.c, p.end(), PAGE_NOT_FOUND, nullptr, 1);
    // Supplies show and chkAuth, which both versions of preCheck call.
    p.out.text(CHK_AUTH);
    p.out.text(wavlan ? PRECHECK_WAVLAN : PRECHECK_AUTH);
    p.heading(text_of(TXT_CONFIGURATION), right_title);
}

// Scan-list entry N of "preset=N" in the query (taken under the Wi-Fi lock, which the caller
// releases); null without one.
const WifiBss* preset_entry(const HttpConnection& c) {
    const char* at = c.query ? strstr(c.query, "preset=") : nullptr;
    if (!at) return nullptr;
    // Skips the 7 characters of "preset="; a text that is no number gives 0 and is refused below.
    int n = atoi(at + 7);
    if (n < 1 || n > g_wifi_bss_count) return nullptr;
    // If the lock cannot be had, the page falls back to the stored settings.
    if (!wifi_lock("get_config_wavelan", 1)) return nullptr;
    const WifiBss* e = wifi_bss_list();
    // Follows n - 1 links: preset=3 moves on twice. The list may be shorter than the count read
    // before the lock, hence the test of e.
    for (int i = 1; e && i < n; ++i)
        e = e->next;
    // The caller unlocks only when it gets an entry, so the lock has to be released here.
    if (!e) wifi_unlock("get_config_wavelan");
    return e;
}

void mode_row(PageOut& p, const WifiBss* preset) {
    // A scanned entry counts as infrastructure when its flags hold "[ESS]" or when it has no flags
    // at all.
    bool infrastructure =
        preset ? !preset->flags || strstr(preset->flags, "[ESS]") : g_params.wifi_mode == 1;
    p.out.text("<TR>");
    select_open(p, TXT_MODE, "wifi_mode", "1", " onchange=\"javascript:preCheck()\"");
    option(p, 1, infrastructure, "Infrastructure");
    option(p, 4, !infrastructure, "SoftAp");
    p.out.text("</SELECT></TD></TR>\n");
}

void roaming_rows(PageOut& p) {
    p.out.put("<tr id=\"wifi_roa1\">%s", SEPARATOR);
    p.out.text("<TR id=\"wifi_roaming\"><TD>Roaming<TD>");
    // An unchecked box sends nothing, so while roaming is on a hidden "off" reports that it was
    // switched off. With the box checked both are sent, "off" first.
    if (g_params.wifi_roaming)
        p.out.put("<INPUT TYPE=HIDDEN NAME=\"%s\" VALUE=\"%s\">\n", "wifi_roaming", "off");
    p.out.put("<INPUT  id=\"wifi_roam\" NAME=\"%s\" TYPE=CHECKBOX %s VALUE=\"%s\" "
              "onclick=\"javascript:preCheck()\">\n",
              "wifi_roaming", g_params.wifi_roaming ? "CHECKED" : "", "on");
    // The id serves as the row's id for the scripts and as the name of the parameter sent.
    struct Row {
        const char* id;
        int label;
        int value;
    } rows[] = {{"wifi_roamthold", TXT_SIGNAL_THRESHOLD, g_params.wifi_roamthold},
                {"wifi_roamivalshort", TXT_SCAN_INTERVAL_SHORT, g_params.wifi_roamivalshort},
                {"wifi_roamivallong", TXT_SCAN_INTERVAL_LONG, g_params.wifi_roamivallong}};
    for (const Row& r : rows) {
        p.out.put("<TR id=\"%s\"><TD>%s <TD>", r.id, text_of(r.label));
        p.out.put("<INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=RIGHT SIZE=3 MAXLENGTH=2>\n", r.id,
                  r.value);
    }
    // SEPARATOR holds the cell and the end of the row; the row is opened here to give it an id
    // that preCheck can hide.
    p.out.put("<tr id=\"wifi_roa2\">%s", SEPARATOR);
}

void encryption_row(PageOut& p, const WifiBss* preset) {
    static const char* const labels[] = {
        "---",         "WEP (%s)",   "WEP (%s)",       "WPA (TKIP)",      "WPA (AES)",
        "WPA2 (TKIP)", "WPA2 (AES)", "WPA (AES/TKIP)", "WPA2 (AES/TKIP)", "WPA (AUTO)"};
    int selected = g_params.wifi_encrypt;
    // A scanned network with "[WEP" in its flags preselects entry 2, others entry 9, "WPA (AUTO)".
    if (preset) selected = preset->flags && strstr(preset->flags, "[WEP") ? 2 : 9;
    p.out.text("<TR id=\"wifi_enc\">");
    select_open(p, TXT_ENCRYPTION, "wifi_encrypt", "\"1\"", " onchange=\"javascript:preCheck()\"");
    for (int i = 0; i <= 9; ++i) {
        char label[64];
        // Entries 1 and 2 get their text in the page's language; their places in labels only keep
        // the index equal to the value sent.
        if (i == 1 || i == 2)
            snprintf(label, sizeof label, "WEP (%s)",
                     text_of(i == 1 ? TXT_OPEN_SYSTEM : TXT_SHARED_KEY));
        else
            snprintf(label, sizeof label, "%s", labels[i]);
        option(p, i, i == selected, label);
    }
    p.out.text("</SELECT></TD></TR>\n");
}

void wep_rows(PageOut& p, const WifiBss* preset) {
    p.out.text("<TR id=\"wepkeyid\">");
    select_open(p, TXT_WEP_KEY_USED, "wifi_keyid", "1", "");
    for (int k = 1; k <= 4; ++k)
        p.out.put("<OPTION VALUE=\"%d\" %s>%s%d\n", k, k == g_params.wifi_keyid ? "SELECTED" : "",
                  "KEY", k);
    p.out.text("</SELECT></TD></TR>\n<TR id=\"wepkeyas\">");
    select_open(p, TXT_ENTER_KEYS_AS, "wvlan_keymod", "1", "");
    struct Mode {
        int text;
        const char* bits;
        int digits;
    } modes[] = {{TXT_ALPHANUMERIC, "64bit", 5},
                 {TXT_HEXADECIMAL, "64bit", 10},
                 {TXT_ALPHANUMERIC, "128bit", 13},
                 {TXT_HEXADECIMAL, "128bit", 26}};
    // Sends 1 to 4. In WEP 5 characters and 10 hexadecimal digits are both 40 key bits, 13 and 26
    // are both 104; the names add the 24 bits of the initialization vector.
    for (int i = 0; i < 4; ++i) {
        p.out.put("<OPTION VALUE=\"%d\" >%s", i + 1, text_of(modes[i].text));
        p.out.put(" %s (%d digits)\n", modes[i].bits, modes[i].digits);
    }
    p.out.text("</SELECT></TD></TR>\n");
    char* const keys[] = {g_params.wifi_wepkey1, g_params.wifi_wepkey2, g_params.wifi_wepkey3,
                          g_params.wifi_wepkey4};
    for (int k = 1; k <= 4; ++k) {
        // The stored keys belong to the stored network, so with a preset the fields start empty;
        // otherwise asterisks stand for a stored key.
        bool shown = !preset && *stored(keys[k - 1]);
        p.out.put("<TR id=\"wepkey%d\"><TD>%s %d </TD>", k, text_of(TXT_WEP_KEY), k);
        p.out.put(
            "<TD><INPUT NAME=\"wifi_wepkey%d\" VALUE=\"%s\" SIZE=32 MAXLENGTH=28></TD></TR>\n", k,
            shown ? "*****" : "");
    }
}

} // namespace

int authenticate_page(HttpConnection& c) {
    // Checked before any output, since the error page is an answer of its own.
    if (!c.runs_tls()) return error_page_403(c, "HTTPS access is required");
    PageOut p(c);
    head(p, text_of(TXT_AUTHENTICATION), false);
    form_open(p, " onReset=\"javascript:chkAuth(0)\"");
    p.out.text(FORM_TABLE);
    const int widths[] = {220, 650, 0};
    p.width_row(widths);
    eap_auth_rows(p, false);
    p.out.put("</td></tr>\n%s\n", TABLE_END);
    p.out.text("<TR><td colspan=\"3\" height=\"40\" align=\"center\"><hr /></TD></TR>\n");
    // Opens a table for the certificate link; form_footer_and_end closes it with the cell and row.
    p.out.put("%s<TR><TD ALIGN=LEFT>", TABLE);
    p.out.length +=
        menu_link(c, p.end(), PAGE_CA_CERTS, text_of(TXT_CA_CERTIFICATES), 0, p.language());
    return form_footer_and_end(p, PAGE_AUTHENTICATE);
}

int get_config_wavelan(HttpConnection& c) {
    // From here to the unlock a preset is read straight from the scan list, so a return in between
    // would have to release the lock.
    const WifiBss* preset = preset_entry(c);
    PageOut p(c);
    head(p, text_of(TXT_WIRELESS), true);
    // A small form of its own that leads to the wireless status page. It is closed before
    // form_start opens the settings form, as HTML forms cannot be nested.
    p.out.text("<FORM ACTION=\"");
    p.out.length += page_url(c, p.end(), PAGE_STATUS_WAVELAN, p.language());
    p.out.text("\">");
    p.out.text(FORM_TABLE);
    const int widths[] = {220, 650, 0};
    p.width_row(widths);
    p.out.text("<tr><td><input type=submit value=\"Take a setting from the wireless site survey\" "
               "style=\"font-size:large;\">\n");
    p.out.put("</td></tr>\n%s\n%s\n", TABLE_END, "</FORM>\n");
    form_start(p);
    mode_row(p, preset);
    p.out.put("<TR id=\"wifi_ssid\"><TD>%s (SSID)</TD><TD>", text_of(TXT_NETWORK_NAME));
    // The name of a scanned network comes from outside and is escaped by text_input; an entry
    // without one falls back to the stored name.
    text_input(p, "wifi_name", preset && preset->ssid ? preset->ssid : stored(g_params.wifi_name),
               32, 32);
    p.out.text("</TD></TR>\n");
    roaming_rows(p);
    encryption_row(p, preset);
    wep_rows(p, preset);
    // As with the WEP keys, asterisks stand for a stored key and a preset leaves the field empty.
    p.out.put("<TR id=\"wifi_psk\"><TD>%s<TD><INPUT NAME=\"%s\" VALUE=\"%s\" SIZE=32 "
              "MAXLENGTH=64></TR>\n",
              "PSK", "wifi_psk", !preset && *stored(g_params.wifi_psk) ? "*****" : "");
    // The 802.1X settings are taken over HTTPS only: over HTTP the form leaves them out, so
    // that it can still store the rest.
    if (c.runs_tls()) {
        p.out.put("<tr id=\"wifi_authhr\">%s", SEPARATOR);
        eap_auth_rows(p, preset != nullptr);
    }
    // Comes after the last row that reads the preset; the footer needs nothing from it.
    if (preset) wifi_unlock("get_config_wavelan");
    return form_footer_and_end(p, PAGE_CONFIG_WAVLAN);
}
