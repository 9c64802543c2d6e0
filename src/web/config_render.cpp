// The one renderer of the configuration pages: heading, the form to cgibin/configure, the rows
// of a page's description and its buttons.
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "base/html_row.h"
#include "base/text_out.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "printing/ports/port_names.h"
#include "web/config_page.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {

void put_escaped(TextOut& out, const char* text) {
    html_escape_put(out, text, strlen(text));
}

// The position where the next byte goes, for helpers that write into raw memory and return a
// count. Whoever uses it must add that count to out.length, or the next write overwrites the
// helper's text.
char* end_of(TextOut& out) {
    return out.buffer + out.length;
}

// Both sizes are unsigned, so a full buffer is answered with 0 rather than a subtraction that
// would wrap to a huge room.
size_t room_of(const TextOut& out) {
    return out.capacity > out.length ? out.capacity - out.length : 0;
}

// The selected option is the one whose value equals the parameter's formatted text exactly. When
// none matches, no option is marked and the browser falls back to its own default, normally the
// first.
void put_select(const RowContext& x, const ConfigRow& row, const char* name) {
    char value[128];
    config_value(name, value, sizeof value);
    x.out.put("<SELECT NAME=\"%s\" SIZE=1>\n", name);
    for (int i = 0; i < row.option_count; ++i) {
        const RowOption& o = row.options[i];
        // A label of 0 or more is a UI text id; a negative one means the option carries its own
        // literal text.
        const char* label = o.label >= 0 ? ui_text(o.label, UI_TEXT_UTF8, 0) : o.literal;
        x.out.put("<OPTION VALUE=\"%s\" %s>%s\n", o.value,
                  strcmp(o.value, value) == 0 ? "SELECTED" : "", label);
    }
    x.out.text("</SELECT>\n");
}

// Whether the parameter exists in this product (rows of absent ports and hidden rows that are
// not set by name are not shown: the store would refuse them).
bool param_known(const char* pattern, int number) {
    char name[64];
    void* field = nullptr;
    return params_find(config_name(pattern, number, name, sizeof name), &field) != nullptr;
}

// The input of one cell.
void put_cell_input(const RowContext& x, const ConfigRow& row, const char* pattern, int number) {
    char name[64];
    config_name(pattern, number, name, sizeof name);
    // config_row tests a row's first parameter itself but not param2, so this test is what leaves
    // that second cell empty, without input or trailing text, when the product lacks the
    // parameter.
    if (!param_known(pattern, number)) return;
    switch (row.kind) {
    case RowKind::Text:
    case RowKind::Password:
        config_input(x, name, row.size, row.max, row.kind == RowKind::Password);
        break;
    case RowKind::Check:
        config_checkbox(x, name);
        break;
    case RowKind::Select:
        put_select(x, row, name);
        break;
    case RowKind::Custom:
        break;
    }
    if (row.after) x.out.put(" %s", row.after);
    if (row.after_ui >= 0) x.out.put(" %s", ui_text(row.after_ui, UI_TEXT_UTF8, 0));
}

void put_heading(const RowContext& x) {
    const ConfigPage& p = x.page;
    char extra[96] = "";
    // The page's hook may leave the buffer untouched; it starts empty, and an empty text is passed
    // on as null below.
    if (p.extra) p.extra(x, extra, sizeof extra);
    const char* right = p.title >= 0 ? ui_text(p.title, UI_TEXT_UTF8, 0) : p.title_text;
    x.out.length += html_page_heading(end_of(x.out), room_of(x.out),
                                      ui_text(TXT_CONFIGURATION, UI_TEXT_UTF8, 0), right,
                                      x.connection.local_address(), extra[0] ? extra : nullptr);
}

void put_form_start(const RowContext& x) {
    x.out.put("<FORM ACTION=\"/%s_%s\" METHOD=%s>\n", page_name(PAGE_CGI_CONFIGURE),
              page_language(x.connection.language), x.page.post ? "POST" : "GET");
    // A page with its own table gets a different opening table and returns before the column-width
    // row, which belongs to the standard two-column layout.
    if (x.page.own_table) {
        x.out.text("<BR>\n<table border=\"0\" cellpadding=\"2\" width=\"80%\">"
                   "<tbody valign=\"center\">\n");
        return;
    }
    x.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    static const int widths[] = {200, 0};
    x.out.length += html_th_row(end_of(x.out), room_of(x.out), widths);
}

} // namespace

// Only the first "%d" is replaced, by cutting the pattern around it: "p%d_mode" with 2 gives
// "p2_mode". The pattern itself is never used as a format string, and without "%d" it is copied
// and the number ignored. Names longer than the buffer are cut.
const char* config_name(const char* pattern, int number, char* name, size_t size) {
    if (strstr(pattern, "%d"))
        snprintf(name, size, "%.*s%d%s", static_cast<int>(strstr(pattern, "%d") - pattern), pattern,
                 number, strstr(pattern, "%d") + 2);
    else
        snprintf(name, size, "%s", pattern);
    return name;
}

// An unknown name yields the empty text, so callers can use the buffer without testing the result.
const char* config_value(const char* name, char* text, size_t size) {
    text[0] = '\0';
    void* field = nullptr;
    const ParamEntry* row = params_find(name, &field);
    if (row) params_format(row, field, text, size);
    return text;
}

const char* config_label(const ConfigRow& row) {
    if (row.label >= 0) return ui_text(row.label, UI_TEXT_UTF8, 0);
    return row.literal ? row.literal : "";
}

// The value goes inside a quoted attribute, so it is escaped; a quote in a stored value would
// otherwise end the attribute early. The opening and closing parts are written separately because
// the escaped text has no fixed length.
void config_input(const RowContext& x, const char* name, int size, int max, bool password) {
    char value[300];
    config_value(name, value, sizeof value);
    x.out.put("<INPUT %sNAME=\"%s\" VALUE=\"", password ? "TYPE=PASSWORD " : "", name);
    put_escaped(x.out, value);
    x.out.put("\" SIZE=%d MAXLENGTH=%d>", size, max);
}

// The box is ticked for the exact text "on"; other texts, including the empty one of an unknown
// parameter, leave it clear.
void config_checkbox(const RowContext& x, const char* name) {
    char value[8];
    config_value(name, value, sizeof value);
    x.out.length +=
        html_checkbox(end_of(x.out), room_of(x.out), name, strcmp(value, "on") == 0 ? 1 : 0);
}

void config_row(const RowContext& x, const ConfigRow& row) {
    if (row.shown && !row.shown(x)) return;
    // This comes before any use of row.param, because a custom row writes its own markup and need
    // not name a parameter.
    if (row.kind == RowKind::Custom) {
        row.custom(x);
        return;
    }
    // Per-port rows skip this test, since a parameter may exist for one port and not another; they
    // are decided cell by cell below.
    if (!row.per_port && !param_known(row.param, x.number)) return;
    x.out.put("<TR><TD>%s</TD>", config_label(row));
    if (row.per_port) {
        // Port numbers in parameter names count from 1. A port without the parameter still gets an
        // empty cell, so that later ports stay under their own columns.
        for (int port = 1; port <= ports_count(); ++port) {
            x.out.text("<TD ALIGN=CENTER>");
            if (param_known(row.param, port)) put_cell_input(x, row, row.param, port);
            x.out.text("</TD>");
        }
    } else {
        x.out.text("<TD>");
        put_cell_input(x, row, row.param, x.number);
        x.out.text("</TD>");
        if (row.param2) {
            x.out.text("<TD>");
            put_cell_input(x, row, row.param2, x.number);
            x.out.text("</TD>");
        }
    }
    x.out.text("</TR>\n");
}

// Builds the page in c.output and returns its length, or -1 when the page id has no description.
// Heading, form start, rows and ending must keep this order, because each one appends at
// out.length.
int config_page(HttpConnection& c) {
    const ConfigPage* page = config_page_for(c.page_id);
    if (!page) return -1;
    TextOut out(c.output, PAGE_OUTPUT_SIZE);
    // The number fills the "%d" of the rows' parameter names; pages without number_of use 0.
    RowContext x{c, out, *page, page->number_of ? page->number_of(c.page_id) : 0};
    // The header is written straight to the start of c.output, the same memory that out wraps. Its
    // length must be added before anything goes through out, or the heading would overwrite it.
    out.length += page_header(c, c.output, PAGE_NOT_FOUND, nullptr, 0);
    put_heading(x);
    put_form_start(x);
    if (page->before_table) page->before_table(x);
    for (int i = 0; i < page->row_count; ++i)
        config_row(x, page->rows[i]);
    if (page->after_table) page->after_table(x);
    // A page with its own ending replaces the common footer entirely, so that hook has to write
    // whatever the footer would have closed.
    if (page->ending) {
        page->ending(x);
    } else {
        out.length += form_footer(c, end_of(out), page->back, page->next, page->stay);
    }
    return static_cast<int>(out.length);
}
