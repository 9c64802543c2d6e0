// The PJL rows of status/pport.html: engine version, asset number, input and output trays,
// papers, toner levels and media types of each port's PJL status session. Every text came
// from the printer and is written escaped.
#include "web/status_pport_pjl.h"

#include <cstring>

#include "printing/ports/ports.h"
#include "printing/status/pjl.h"
#include "product/product.h"
#include "ui/ui.h"

namespace {

// Writes table rows made of a label cell and one cell per port, filled from that port's PJL
// session. session_row drives this: it asks session_of for each port and calls the row's lambda
// only when a session exists, so the lambdas never check for null. put_pjl_firmware and
// put_pjl_separator work without it; the former writes bare text and opens no cell of its own.
constexpr int BRAND_ORBA = 8;
constexpr int EDITION_PJL_FIRMWARE = 2; // the edition byte that shows the session's firmware
constexpr int CODE_TRAY_LEVEL = 150;    // refreshes the tray status
constexpr size_t TABLE_TEXT_SIZE = 2048;
constexpr size_t MEDIA_TEXT_SIZE = 64;

// Null while the port is not connected, even if a session object is still attached, so its old
// values are not shown.
PJL_Parser* session_of(int port) {
    PeripheralIO* physical = port_physical(port);
    return physical->connected ? physical->pjl : nullptr;
}

void label_row(StatusPageOut& p, int text) {
    p.out.put("<TR><TD VALIGN=TOP>%s", page_text_of(text));
}

// One row: per port a cell with what `cell` writes for its session.
template <typename Cell> void session_row(StatusPageOut& p, int ports, int text, Cell cell) {
    label_row(p, text);
    for (int i = 0; i < ports; ++i) {
        // The cell is opened even for a port without a session; otherwise later ports would slide
        // under the wrong column.
        p.out.text("<TD VALIGN=TOP>");
        if (PJL_Parser* s = session_of(i)) cell(s, i);
    }
    p.out.text("\n");
}

void spaced(StatusPageOut& p, const char* text) {
    p.out.text(" ");
    p.escaped(text);
    p.out.text(" ");
}

void text_table(StatusPageOut& p, PJL_Parser* s, const char* table) {
    // Static, so each call overwrites the last text; it is written out before the function
    // returns.
    static char text[TABLE_TEXT_SIZE];
    int n = pjl_table_text(s, text, sizeof text, table, ", ");
    p.escaped_n(text, static_cast<size_t>(n));
}

void media_types(StatusPageOut& p, PJL_Parser* s) {
    char name[MEDIA_TEXT_SIZE];
    char weight[MEDIA_TEXT_SIZE];
    // Media types are numbered from 1 up to and including the count; a number whose name comes
    // back as 0 is skipped.
    for (int n = 1; n <= s->media_type_count; ++n) {
        if (pjl_media_type(s, n, name, sizeof name) == 0) continue;
        pjl_media_weight(s, n, weight, sizeof weight);
        p.escaped(name);
        p.out.text(" [");
        p.escaped(weight);
        p.out.text("] ");
    }
}

} // namespace

bool pjl_extended_shown(int ports) {
    for (int i = 0; i < ports; ++i)
        if (session_of(i) && port_physical(i)->brand == BRAND_ORBA) return true;
    return false;
}

void put_pjl_separator(StatusPageOut& p, int ports) {
    // One column more than the ports, for the label cell: 2 ports give a COLSPAN of 3.
    p.out.put("<TR HEIGHT=\"0\"  BGCOLOR=\"grey\">  <TD COLSPAN=\"%d\"> </TR>\n", ports + 1);
}

void put_pjl_firmware(StatusPageOut& p, int port) {
    PJL_Parser* s = session_of(port);
    if (s && g_edition.byte[EDITION_PJL_FIRMWARE]) spaced(p, s->firmware);
}

void put_pjl_version_rows(StatusPageOut& p, int ports, bool extended) {
    // Extended gives two rows whatever the edition; otherwise the edition byte decides between one
    // row and none.
    if (extended) {
        session_row(p, ports, TXT_ENGINE_VERSION_TITLE,
                    [&](PJL_Parser* s, int) { spaced(p, s->engine); });
        session_row(p, ports, TXT_ASSET_NUMBER, [&](PJL_Parser* s, int) { spaced(p, s->asset); });
    } else if (g_edition.byte[EDITION_PJL_FIRMWARE]) {
        session_row(p, ports, TXT_ENGINE_VERSION,
                    [&](PJL_Parser* s, int) { spaced(p, s->engine); });
    }
}

void put_pjl_tables(StatusPageOut& p, int ports) {
    session_row(p, ports, TXT_IN_TRAY_INFO,
                [&](PJL_Parser* s, int) { pjl_table_html(s, p.out, s->in_trays); });
    session_row(p, ports, TXT_IN_TRAY_STATUS, [&](PJL_Parser* s, int i) {
        // The value itself is never printed; the control call is made for its refresh of
        // in_tray_status.
        int32_t level = 0;
        port_physical(i)->control(port_job_handle(i), CODE_TRAY_LEVEL,
                                  reinterpret_cast<intptr_t>(&level));
        // The session's tables are read only after the wait for the printer's answer.
        pjl_table_html(s, p.out, s->in_tray_status);
    });
    session_row(p, ports, TXT_OUT_TRAY_INFO,
                [&](PJL_Parser* s, int) { text_table(p, s, s->out_trays); });
    session_row(p, ports, TXT_PAPER_INFO, [&](PJL_Parser* s, int) { text_table(p, s, s->papers); });
    session_row(p, ports, TXT_BLACK_TONER, [&](PJL_Parser* s, int) {
        // A negative level leaves the cell empty, while 0 is shown as "0 %".
        if (s->black_toner >= 0) p.out.put("%d %%", s->black_toner);
    });
    session_row(p, ports, TXT_WASTE_TONER, [&](PJL_Parser* s, int) {
        // Only 5 and 100 have a text; with any other value the cell stays empty.
        if (s->waste_toner == 5) p.out.text("Not full");
        if (s->waste_toner == 100) p.out.text("Full");
    });
    session_row(p, ports, TXT_MEDIA_TYPES, [&](PJL_Parser* s, int) { media_types(p, s); });
}
