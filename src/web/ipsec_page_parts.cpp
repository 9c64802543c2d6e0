// The shared pieces of the IPsec pages.
#include "web/ipsec_page_parts.h"

#include <cstdio>

#include "web/page_frame.h"

// Supplies the building blocks from which the IPsec pages are assembled in one PageOut. A form
// page calls ipsec_page_open first, since it sets the page id before the header is written and
// opens the form, then adds tables and fields, and calls ipsec_page_end last for the footer and
// total length. Helpers that write at p.end() have their result added to the length, so the next
// text follows them.
void ipsec_page_open(PageOut& p, int page_id, const char* extra) {
    p.c.page_id = page_id;
    p.header();
    p.heading(page_text_of(TXT_CONFIGURATION), "IPsec", extra);
    p.out.put("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", "cgibin/configure", p.language());
}

void ipsec_table_open(PageOut& p, const int* widths) {
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    p.width_row(widths);
}

void ipsec_table_close(PageOut& p) {
    p.out.text("</tbody></TABLE>\n");
}

int ipsec_page_end(PageOut& p, int back, int next, int stay) {
    p.out.length += form_footer(p.c, p.end(), back, next, stay);
    return static_cast<int>(p.out.length);
}

void ipsec_link(PageOut& p, int page_id, const char* text) {
    p.out.length += menu_link(p.c, p.end(), page_id, text, 0, p.language());
}

void ipsec_marker(PageOut& p, const char* prefix, int n, const char* suffix) {
    p.out.put("<input type=hidden name=\"%s%d%s\" value=\"%s\">\n", prefix, n, suffix, "on");
}

void ipsec_checkbox(PageOut& p, const char* name, bool on) {
    p.out.length += html_checkbox(p.end(), p.room(), name, on ? 1 : 0);
}

void ipsec_option(PageOut& p, int value, bool selected, const char* label, const char* ending) {
    p.out.put("<option value=\"%d\"%s>", value, selected ? " selected" : "");
    // The label may be a user's template name, so it is escaped; the ending is written as it is
    // and may hold markup.
    p.escaped(label);
    p.out.text(ending);
}

int ipsec_template_number(int page_id, int first) {
    // With first 42, page 45 gives template 3. Page 42 gives 0 and page 47 gives 5, both outside 1
    // to 4, so they show template 1.
    int n = page_id - first;
    return n >= 1 && n <= 4 ? n : 1;
}

const char* ipsec_name(const char* prefix, int n, const char* suffix) {
    // The buffer is shared by all calls: a returned name is valid only until the next call, so it
    // must be written out before another is built. Longer names are cut to 63 characters.
    static char name[64];
    snprintf(name, sizeof name, "%s%d%s", prefix, n, suffix);
    return name;
}
