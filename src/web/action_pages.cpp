// The plain action pages: restart, default settings and their handlers, the download area,
// the dynamic update settings, and the registration of every action and upload page.
#include "web/action_pages.h"

#include <cstring>

#include "base/html_escape.h"
#include "base/html_row.h"
#include "params/params.h"
#include "web/action_page.h"

namespace {

// The form of the restart and default pages: one button that runs `action`.
int action_button_page(HttpConnection& c, UiText title, const char* action, UiText what,
                       UiText button) {
    ActionPage p(c);
    p.header();
    p.heading(action_text(TXT_ACTIONS), action_text(title));
    // The target is built from the action and the page's language, so "cgibin/restart" with a
    // language string "en" gives "/cgibin/restart_en". The form has no input fields; pressing the
    // button just requests that path.
    p.out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", action, p.language());
    p.out.put("<B>%s.</B><HR>\n", action_text(what));
    p.out.put("<INPUT TYPE=SUBMIT VALUE=\"%s\">%s", action_text(button), "</FORM>\n");
    return p.footer();
}

// The answer of an action that ends the connection with a restart or a reset.
int action_done_page(HttpConnection& c, int after_action, UiText message) {
    // Only records what is to follow. The message page is still generated and its length returned,
    // so the restart or reset does not happen inside this call.
    c.after_action = after_action;
    return message_page(c, PAGE_STATUS_GENERAL, message);
}

// A text input row of the dynamic update settings; the value is escaped.
void url_row(ActionPage& p, UiText label, const char* name, const char* value) {
    // The label and name go out unescaped, so callers must pass fixed texts here and never stored
    // or received ones.
    p.out.put("<TR><TD>%s<TD><INPUT NAME=\"%s\" VALUE=\"", action_text(label), name);
    // Escaping keeps a quote in a stored URL from ending the VALUE attribute early. A null value
    // is written as an empty field, and strlen is not called on it.
    html_escape_put(p.out, value ? value : "", value ? strlen(value) : 0);
    p.out.text("\" SIZE=48 MAXLENGTH=255></TD></TR>\n");
}

void checkbox_row(ActionPage& p, UiText label, const char* name, int on) {
    p.out.put("<TR><TD>%s</TD><TD>", action_text(label));
    // html_checkbox writes directly at the end of the output and returns what it wrote. The length
    // must be advanced by that amount, or the closing tags that follow would overwrite the
    // checkbox.
    p.out.length += html_checkbox(p.end(), p.room(), name, on);
    p.out.text("</TD></TR>\n");
}

} // namespace

// Showing this page changes nothing; the restart is requested when its button leads to
// cgi_restart.
int restart_page(HttpConnection& c) {
    return action_button_page(c, TXT_RESTART, "cgibin/restart", TXT_RESTARTS_PRINT_SERVER,
                              TXT_RESTART_PRINT_SERVER);
}

int default_page(HttpConnection& c) {
    return action_button_page(c, TXT_DEFAULT_SETTINGS_TITLE, "cgibin/default",
                              TXT_RESETS_TO_DEFAULTS, TXT_DEFAULT_SETTINGS);
}

int cgi_restart(HttpConnection& c) {
    return action_done_page(c, AFTER_RESTART, TXT_RESTARTING);
}

// Parameters are untouched while this answer is built, which is why the message speaks of a reset
// still to come.
int cgi_default(HttpConnection& c) {
    return action_done_page(c, AFTER_FACTORY_RESET, TXT_PARAMETERS_WILL_BE_RESET);
}

int download_area_page(HttpConnection& c) {
    ActionPage p(c);
    p.header();
    p.out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", "cgibin/configure", p.language());
    p.heading(action_text(TXT_ACTIONS), action_text(TXT_DOWNLOAD_AREA));
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n<TR><TD ALIGN=LEFT>");
    struct Entry {
        int page;
        UiText text;
    };
    // The order here is the order of the links on the page. Each id also needs its generator in
    // action_pages_register.
    constexpr Entry ENTRIES[] = {{PAGE_UPDATE1, TXT_STANDARD_FIRMWARE_UPDATE},
                                 {PAGE_UPDATE2, TXT_DYNAMIC_FIRMWARE_UPDATE},
                                 {PAGE_PRINT_FILE, TXT_FILE_PRINTING},
                                 {PAGE_LOAD_PARAMS, TXT_PARAMETER_DOWNLOAD}};
    for (const Entry& e : ENTRIES)
        p.out.length += menu_link(c, p.end(), e.page, action_text(e.text), 1, c.language);
    p.out.text("</TD></TR></tbody></TABLE>\n<HR></FORM>\n");
    return p.footer();
}

// Shows the current values from g_params and stores nothing itself; the form sends the fields to
// cgibin/configure under the names given to the rows.
int update2_page(HttpConnection& c) {
    ActionPage p(c);
    p.header();
    p.heading(action_text(TXT_CONFIGURATION), action_text(TXT_DOWNLOAD_AREA),
              action_text(TXT_DYNAMIC_FIRMWARE_UPDATE));
    p.out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", "cgibin/configure", p.language());
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody>\n");
    // Static storage lets the lambda below use the array without capturing it, so the lambda stays
    // captureless.
    static const int WIDTHS[] = {130, 130, 0};
    p.out.fill(256, [](char* at, size_t room) { html_th_row(at, room, WIDTHS); });
    checkbox_row(p, TXT_DYNAMIC_FIRMWARE_UPDATE, "dyn_update", g_params.dyn_update);
    url_row(p, TXT_UPDATE_URL, "dyn_update_url", g_params.dyn_update_url);
    checkbox_row(p, TXT_USE_PROXY_SERVER, "dyn_proxy", g_params.dyn_proxy);
    url_row(p, TXT_PROXY_SERVER, "dyn_proxy_url", g_params.dyn_proxy_url);
    p.out.length += form_footer(c, p.end(), PAGE_UPDATE, PAGE_NOT_FOUND, PAGE_NOT_FOUND);
    // This page closes with form_footer instead of footer(), so it returns the accumulated length
    // itself.
    return static_cast<int>(p.out.length);
}

int upload_failure_page(HttpConnection& c, int error) {
    ActionPage p(c);
    p.header();
    p.out.put("<H1>%s %d</H1>\n", action_text(TXT_DOWNLOAD_ERROR), error);
    return p.footer();
}

void action_pages_register() {
    struct Row {
        int id;
        PageGenerator generator;
    };
    // PAGE_UPDATE is the download area with its links, while the firmware upload form is
    // PAGE_UPDATE1 and its handler PAGE_CGI_UPDATE. Mixing these up would send the links to the
    // wrong page.
    const Row ROWS[] = {
        {PAGE_RESTART, restart_page},
        {PAGE_DEFAULT, default_page},
        {PAGE_UPDATE, download_area_page},
        {PAGE_UPDATE1, update1_page},
        {PAGE_UPDATE2, update2_page},
        {PAGE_PRINT_FILE, print_file_page},
        {PAGE_LOAD_PARAMS, load_params_page},
        {PAGE_CGI_RESTART, cgi_restart},
        {PAGE_CGI_DEFAULT, cgi_default},
        {PAGE_CGI_UPDATE, cgi_update},
        {PAGE_CGI_PRINT_FILE, cgi_print_file},
        {PAGE_CGI_LOAD_PARAMS, cgi_load_params},
        {PAGE_CGI_IPSEC_FILES, cgi_ipsec_files},
        {PAGE_IPSEC_LAST, ipsec_files_page},
    };
    for (const Row& row : ROWS)
        page_generator_register(row.id, row.id, row.generator);
}
