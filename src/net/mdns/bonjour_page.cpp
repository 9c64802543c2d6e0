// The Bonjour block of the status pages: each printer port's instance name.
#include "net/mdns/bonjour.h"
#include "net/mdns/mdns.h"

#include "base/html_escape.h"
#include "base/html_row.h"
#include "base/text_out.h"
#include "params/params.h"
#include "ui/ui.h"
#include "ui/ui_ids.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Writes the block into the caller's buffer, as HTML in mode 2 and as plain text otherwise, with
// mode 1 giving an empty result. The struct carries the write position: put hands it to
// text_vappend and stores what comes back, so calls must follow the order of the page, and the
// final position is the return value.
struct Out {
    char* buffer;
    size_t capacity;
    size_t at = 0;
    void put(const char* format, ...) {
        va_list args;
        va_start(args, format);
        at =
            static_cast<size_t>(text_vappend(buffer, capacity, static_cast<int>(at), format, args));
        va_end(args);
    }
};

// With a single port there is nothing to tell apart, so the label stays empty.
const char* port_label(const BonjourContext* c, int port) {
    return c->ports <= 1 ? "" : bonjour_port_text(&BonjourPrinterSource::port_name, port);
}

} // namespace

int bonjour_status_page(char* buffer, size_t capacity, int mode) {
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    if (mode == 1) return 0;
    Out out{buffer, capacity};
    // A null context selects the not-active text below, the same as when the switch is off.
    const BonjourContext* c = bonjour_present() ? bonjour_context() : nullptr;
    if (mode == 2) {
        out.put("<BR>\n");
        if (c && g_params.bonjour) {
            out.put("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
            const int widths[] = {160, 0};
            char row[64];
            html_th_row(row, sizeof row, widths);
            out.put("%s", row);
            for (int p = 0; p < c->ports; ++p) {
                // An escaped quotation mark can take six characters, hence six times the size of a
                // name.
                char label[64], name[BONJOUR_INSTANCE_SIZE * 6];
                html_escape(port_label(c, p), label, sizeof label);
                html_escape(c->instance[p], name, sizeof name);
                out.put("<TR><TD>%s %s<TD> \"%s\"\n", ui_text(TXT_BONJOUR_NAME, UI_TEXT_UTF8, 0),
                        label, name);
            }
            out.put("</tbody></TABLE>\n");
        } else {
            out.put("<HR> %s", ui_text(TXT_NOT_ACTIVE, UI_TEXT_UTF8, 0));
        }
        out.put("<HR>");
        return static_cast<int>(out.at);
    }
    out.put("Bonjour\n");
    if (c && g_params.bonjour) {
        for (int p = 0; p < c->ports; ++p)
            out.put("  Bonjour name %-12s%5c%s\n", port_label(c, p), ':', c->instance[p]);
        out.put("\n\n");
    } else {
        out.put("  not active\n\n\n");
    }
    return static_cast<int>(out.at);
}
