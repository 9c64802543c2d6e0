// The HTML block "Printer status information": one section per printer port with its device
// ID, status, connection state, port parameters, printer language and, for a printer with a
// PJL status session, what the session keeps.
#include "pages/printer_pages.h"

#include <cstdlib>
#include <cstring>

#include "base/html_escape.h"
#include "base/html_row.h"
#include "base/text_out.h"
#include "pages/pages.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"

namespace {

// Builds an HTML table describing the printer ports, appending through one TextOut that cuts the
// page at the caller's buffer size. For each port index below ports_count() the rows follow a
// fixed order, from name and device ID to language, with Epson and PJL rows last where they apply.
// Values come from g_params and from control calls made on the port objects with the port's job
// handle. Text that a printer may have supplied is HTML-escaped on its way in, while the markup
// around it is written as it stands.
constexpr size_t EPSON_STATUS_SIZE = 512;
constexpr size_t PORT_TEXT_SIZE = 2048; // the drivers' status texts need this much room

// Indexed by printer language code, so the order must follow PrinterLanguage; the last entry is
// code 9.
const char* const kLanguageNames[] = {"ASCII",   "PostScript", "unknown",   "unknown", "unknown",
                                      "unknown", "DATAMAX",    "Halvern-Z", "unknown", "EPL2"};

const char* language_name(int code) {
    if (code < 0 || code >= int(sizeof kLanguageNames / sizeof kLanguageNames[0])) return "unknown";
    return kLanguageNames[code];
}

void put_width_row(TextOut& out, int first, int second) {
    const int widths[] = {first, second, 0};
    out.fill(out.capacity, [&widths](char* end, size_t room) { html_th_row(end, room, widths); });
}

// A parallel port's status text is a small table: its table, row and cell tags stand, every
// text between them is escaped.
void put_table_text(TextOut& out, const char* text, size_t n) {
    // Tags match exactly and in lower case only; any other markup, such as a tag with attributes,
    // is escaped as text.
    static const char* const kTags[] = {"<table>", "</table>", "<tr>", "<td>"};
    // Start of the text not yet written. For "<td>a&b" the tag is copied at once and run becomes
    // 4, then the call after the loop writes "a&b" escaped.
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        const char* tag = nullptr;
        for (const char* t : kTags)
            if (text[i] == '<' && strncmp(text + i, t, strlen(t)) == 0) tag = t;
        if (!tag) {
            ++i;
            continue;
        }
        html_escape_put(out, text + run, i - run);
        out.text(tag);
        i += strlen(tag);
        run = i;
    }
    html_escape_put(out, text + run, n - run);
}

// A port's answer to a text request (it may carry the printer's own strings), escaped.
void put_port_text(TextOut& out, PeripheralIO* port, int handle, int code) {
    // Zero-filled, so a driver that writes nothing leaves an empty string.
    char* raw = static_cast<char*>(calloc(PORT_TEXT_SIZE, 1));
    if (!raw) return;
    PortTextBuffer text{raw, PORT_TEXT_SIZE};
    // A negative answer leaves the cell empty.
    if (port->control(handle, code, reinterpret_cast<intptr_t>(&text)) >= 0) {
        size_t n = strnlen(raw, PORT_TEXT_SIZE - 1);
        if (port->kind == PORT_KIND_LPT)
            put_table_text(out, raw, n);
        else
            html_escape_put(out, raw, n);
    }
    free(raw);
}

// The device ID escaped, each ';' followed by a row break.
void put_device_id(TextOut& out, const char* id) {
    // The ID is split before escaping, so the row break stays markup. "A;B" gives "A;" in this row
    // and "B" in the next; a ';' at the very end opens an empty row.
    for (const char* c = id; *c;) {
        size_t piece = strcspn(c, ";");
        html_escape_put(out, c, piece);
        c += piece;
        if (*c == ';') {
            out.put(";\n<TR><TD><TD>");
            ++c;
        }
    }
    out.put("\n");
}

void put_switch(TextOut& out, int number, const char* suffix, int on) {
    out.put("<tr><td>pp%d%s</td><td>%s</td></tr>\n", number, suffix, on ? "on" : "off");
}

void put_number(TextOut& out, int number, const char* suffix, int value) {
    out.put("<tr><td>pp%d%s</td><td>%d</td></tr>\n", number, suffix, value);
}

// The index i counts from 0 but the parameter names count from 1, so port 0 is shown as pp1. Which
// rows appear depends on the port kind.
void put_parameters(TextOut& out, int i) {
    const PpParams& pp = g_params.pp[i];
    int number = i + 1;
    out.put("<TR><TD>Parameters:<TD>\n");
    out.put("<table border=\"0\" cellpadding=\"0\"><tbody valign=top>\n");
    put_width_row(out, 150, 100);
    if (g_port_kind[i] != PORT_KIND_EPSON_CARD) put_switch(out, number, "_1284_4", pp.p1284_4);
    // These settings are listed for parallel ports only.
    if (g_port_kind[i] == PORT_KIND_LPT) {
        put_switch(out, number, "_pjl", pp.pjl);
        put_switch(out, number, "_ecp", pp.ecp);
        put_switch(out, number, "_rev_imm", pp.rev_imm);
        put_number(out, number, "_compat_poll", pp.compat_poll);
        put_number(out, number, "_strobe", pp.strobe);
        put_number(out, number, "_sethold", pp.sethold);
        put_number(out, number, "_wq_limit", pp.wq_limit);
        put_number(out, number, "_rq_limit", pp.rq_limit);
        out.put("<tr><td>pp%d%s</td><td>%08x</td></tr>\n", number, "_critical_error",
                pp.critical_error);
    }
    const char* mode = pp.port_mode == 0   ? "Bidirectional"
                       : pp.port_mode == 1 ? "Unidirectional"
                                           : "unknown";
    out.put("<tr><td>pp%d%s</td><td>%s</td></tr>\n", number, "_port_mode", mode);
    out.put("</tbody></TABLE>\n");
}

// The Epson printer's own status: printable bytes as they are (a row break after each ';'),
// the others in hexadecimal.
void put_epson_status(TextOut& out, PeripheralIO* port, int handle) {
    // The record borrows this stack array for the length of the call, so it must not be released
    // as a heap buffer.
    uint8_t bytes[EPSON_STATUS_SIZE];
    Buffer record;
    record.data = record.base = bytes;
    record.size = EPSON_STATUS_SIZE;
    out.put("<TR><TD>EnpcStatus:<TD>");
    if (port->control(handle, PCTL_EPSON_QUERY, reinterpret_cast<intptr_t>(&record)) < 0) {
        out.put("not accessible<TR>\n");
    } else {
        // Caps the reported length at the array size, so the loop cannot read past bytes; a length
        // of 0 or less prints nothing.
        intptr_t length = record.length < intptr_t(EPSON_STATUS_SIZE) ? record.length
                                                                      : intptr_t(EPSON_STATUS_SIZE);
        for (intptr_t k = 0; k < length; ++k) {
            uint8_t b = record.data[k];
            // Printable ASCII is escaped one character at a time; a byte such as 27 comes out as
            // [1b].
            if (b >= 32 && b <= 126) {
                char c = static_cast<char>(b);
                html_escape_put(out, &c, 1);
                if (b == ';') out.put("\n<TR><TD><TD>");
            } else {
                out.put("[%02x]", b);
            }
        }
        out.put("\n");
    }
    char info[256] = "";
    PortTextBuffer text{info, sizeof info};
    if (port->control(handle, PCTL_MAIN_SYSINFO, reinterpret_cast<intptr_t>(&text)) >= 0) {
        // Ends the text even when the driver filled all 256 bytes.
        info[sizeof info - 1] = '\0';
        out.put("<TR><TD>MainSystemInfo:<TD> ");
        html_escape_put(out, info, sizeof info);
        out.put("\n");
    }
}

// Control codes of a port's PJL status session, shown with their labels.
struct PjlRow {
    const char* label;
    int code;
    // True when the control code answers with an int32_t, false when it fills a text buffer. It
    // must suit the code, because it decides what put_pjl_rows passes to control().
    bool number;
};
constexpr PjlRow PJL_ROWS[] = {
    {"PJL status code", 30, false},   {"PJL online", 32, false},       {"PJL display", 31, false},
    {"PJL page counter", 33, true},   {"PJL firmware", 88, false},     {"PJL engine", 89, false},
    {"PJL serial number", 87, false}, {"PJL asset number", 92, false}, {"PJL memory", 81, true},
};

// What the printer's PJL status session says; every text came from the printer.
void put_pjl_rows(TextOut& out, PeripheralIO* port, int handle) {
    // A port without a PJL session gets no rows at all, not even the labels.
    if (!port->pjl) return;
    for (const PjlRow& row : PJL_ROWS) {
        out.put("<TR><TD>%s:<TD>", row.label);
        if (row.number) {
            int32_t value = 0;
            // Only a result of exactly 0 counts as a number; otherwise the label stands with an
            // empty value.
            if (port->control(handle, row.code, reinterpret_cast<intptr_t>(&value)) == 0)
                out.put("%d", value);
        } else {
            put_port_text(out, port, handle, row.code);
        }
        out.put("\n");
    }
}

void put_port(TextOut& out, int i) {
    out.put("<TR><TH ALIGN=LEFT>%s\n", port_name(i));
    out.put("<TR><TD>Device id:<TD>\n");
    put_device_id(out, port_device_id(i));

    out.put("<TR><TD>Device status:<TD>");
    // The status text is asked of the physical port object, while the connection state, Epson and
    // PJL rows below use the active one. Both take the same job handle.
    put_port_text(out, port_physical(i), port_job_handle(i), PCTL_STATUS_TEXT);
    out.put("\n");

    PeripheralIO* active = port_active(i);
    out.put("<TR><TD>Device state:");
    if (active->connected)
        out.put("<TD>connected%s\n", active->kind == PORT_KIND_DOT4 ? ", dot4" : "");
    else
        out.put("<TD>disconnected\n");

    put_parameters(out, i);

    // Shows the language a page would use, not the raw setting: with Auto it is derived from the
    // port's command set, and a port that has only the placeholder shows ASCII (0).
    int language = printer_language_of_device(i, g_params.sp_mode);
    out.put("<TR><TD>Sp mode(%d):<TD>%s (%d)\n", i, language_name(language), language);

    if (i == epson_port_index()) put_epson_status(out, active, port_job_handle(i));
    put_pjl_rows(out, active, port_job_handle(i));
}

} // namespace

// A null or empty buffer returns 0 untouched. Otherwise the result is the length actually held, so
// a page that was cut can lack its closing tags.
int printer_status_page(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    TextOut out(buffer, size);
    out.put("<HR><H3>Printer status information </H3>\n%s",
            "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    put_width_row(out, 180, 520);
    for (int i = 0; i < ports_count(); ++i)
        put_port(out, i);
    out.put("</tbody></TABLE>\n");
    return int(out.length);
}
