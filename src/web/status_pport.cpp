// status/pport.html: one column per printer port with the attached printer's identity,
// state, emulation, memory, firmware, counter and display.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_out.h"
#include "codecs/ber.h"
#include "pages/status_blocks.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/status_frame.h"
#include "web/status_pages.h"
#include "web/status_pport_pjl.h"

namespace {

// Builds the printer port page as a table with a label column and a column per port, and turns
// status words into text lines. The page function first records each port's kind, detection and
// brand in a Column, then writes row after row through the put_ helpers. Those take what the port
// layer already knows or ask the printer for single MIB values by OID, choosing the objects by
// brand. A value that cannot be read leaves its cell empty and the page goes on.
constexpr int EDITION_NO_DISPLAY = 9; // the edition byte that hides the printer display
constexpr int KIND_NETWORK_PRINTER = 7;
constexpr int BRAND_HP = 1;
constexpr int BRAND_MARVANE = 2;
constexpr int BRAND_HALVERN = 5;
constexpr int BRAND_ORBA = 8;
constexpr size_t FIRMWARE_TEXT_MAX = 128;
constexpr int DISPLAY_LINES_MAX = 8;
constexpr int DISPLAY_WIDTH_MAX = 64;
constexpr size_t ALERT_LINES_SIZE = 4096; // a port's active alerts, as HTML lines

// Pairs one bit of the status word with the UI text shown while that bit is set.
struct StatusLine {
    uint16_t bit;
    int text;
};
// The plain lines first, then the error lines in red, each in this order.
constexpr StatusLine PLAIN_LINES[] = {
    {0x40, TXT_WARMING_UP}, {0x80, TXT_OFFLINE}, {0x200, TXT_NO_SELECT}};
// The order here is the order on the page, not the order of the bits, so moving an entry moves its
// line.
constexpr StatusLine RED_LINES[] = {{0x2, TXT_PAPER_EMPTY},
                                    {0x8, TXT_COVER_OPEN},
                                    {0x4, TXT_TONER_LOW},
                                    {0x10, TXT_TONER_EMPTY},
                                    {0x1, TXT_PAPER_JAM},
                                    {0x20, TXT_TONER_CARTRIDGE},
                                    {0x8000, TXT_MISCELLANEOUS_ERROR},
                                    {0x100, TXT_ENGINE_ERROR},
                                    {0x400, TXT_PAPER_LOW},
                                    {0x4000, TXT_SERVICE_CALL},
                                    {0x1000, TXT_MANUAL_FEED}};

// An OID from its arcs, as BER content.
bool make_oid(SnmpOid& oid, const uint32_t* arcs, size_t count) {
    // BER packs the first two arcs into one byte, so 1.3 becomes 1 * 40 + 3 = 43. The caller must
    // pass at least two arcs.
    size_t n = 0;
    oid.content[n++] = static_cast<uint8_t>(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < count; ++i) {
        // Five groups of 7 bits hold 35 bits, enough for any 32-bit arc.
        uint8_t groups[5];
        int g = 0;
        uint32_t v = arcs[i];
        // Splits the arc into base-128 digits, lowest first. Testing after the body gives an arc
        // of 0 its one byte.
        do {
            groups[g++] = static_cast<uint8_t>(v & 0x7f);
            v >>= 7;
        } while (v);
        // Checked before the arc is written, so the content never runs past its array; a false
        // result leaves the OID unusable, as its length is not set.
        if (n + static_cast<size_t>(g) > SNMP_OID_MAX) return false;
        // Writes the digits highest first, with the top bit set on each but the last. 9683 is 75 *
        // 128 + 83, so it becomes the bytes 0xCB 0x53.
        while (g > 0) {
            --g;
            oid.content[n++] = static_cast<uint8_t>(groups[g] | (g ? 0x80 : 0));
        }
    }
    oid.length = static_cast<uint8_t>(n);
    return true;
}

// One value of the printer on a port; false when it cannot be read.
bool printer_value(int port, const uint32_t* arcs, size_t count, SnmpValue& value) {
    SnmpOid oid;
    if (!make_oid(oid, arcs, count)) return false;
    return port_mib_get(&oid, &value, port) == 0;
}

bool printer_integer(int port, const uint32_t* arcs, size_t count, long& result) {
    SnmpValue value;
    if (!printer_value(port, arcs, count, value)) return false;
    // Only the numeric types fill the integer member in a way that can be used here; a text answer
    // counts as not readable and leaves result untouched.
    if (value.type != SNMP_T_INTEGER && value.type != SNMP_T_COUNTER && value.type != SNMP_T_GAUGE)
        return false;
    result = static_cast<long>(static_cast<int32_t>(value.integer));
    return true;
}

bool printer_text(int port, const uint32_t* arcs, size_t count, char* text, size_t size) {
    SnmpValue value;
    if (!printer_value(port, arcs, count, value)) return false;
    if (value.type != SNMP_T_OCTETS && value.type != SNMP_T_TEXT && value.type != SNMP_T_RAW_OCTETS)
        return false;
    // A negative length counts as empty, and a longer value is cut to size - 1 so that the NUL
    // fits. The size must be at least 1.
    size_t n = value.length > 0 ? static_cast<size_t>(value.length) : 0;
    if (n >= size) n = size - 1;
    memcpy(text, value.bytes, n);
    text[n] = '\0';
    return true;
}

// What the rows need to know about a port, gathered once before the table starts so that its cells
// agree on it.
struct Column {
    bool serial = false;
    bool detected = false;
    int brand = 0;
};

// Decides whether the printer is worth asking for MIB values. A network printer counts by its
// physical port alone; otherwise the active port must be connected and answer MIB requests, speak
// PJL over USB or parallel, or be a DOT4 port.
bool port_detected(int i) {
    if (port_physical(i)->kind == KIND_NETWORK_PRINTER) return true;
    PeripheralIO* p = port_active(i);
    if (!p->connected) return false;
    if (p->ops->answers_mib(p)) return true;
    if ((p->kind == PORT_KIND_USB || p->kind == PORT_KIND_LPT) && p->pjl) return true;
    return p->kind == PORT_KIND_DOT4;
}

// A ZELO printer keeps its own alert list: its active alerts; with none active its status
// word, which holds an error when the printer's status cannot be read ("OK" only when clear);
// false for other ports and when no subsystem keeps the list.
bool put_printer_alerts(StatusPageOut& p, int i) {
    // The result tells the caller whether the cell is filled: after false, status_pport_page
    // writes the plain status lines instead.
    PeripheralIO* a = port_active(i);
    if (!a->ops->is_zelo(a)) return false;
    // Its own block: asking the printer lets other pages be built meanwhile.
    char* lines = static_cast<char*>(malloc(ALERT_LINES_SIZE));
    // A failed allocation is treated like a port without a list (-1), so the cell falls back to
    // the status word.
    int n =
        lines ? status_port_block_write(STATUS_BLOCK_PORT_ALERTS, i, lines, ALERT_LINES_SIZE) : -1;
    // The block is already HTML, so it goes out without escaping.
    if (n > 0) p.out.text(lines);
    free(lines);
    // Three outcomes: above 0 the alerts are written, below 0 the caller takes over, and 0 means a
    // list with nothing active, for which the status word decides below.
    if (n != 0) return n > 0;
    int32_t word = port_status_word(i);
    if (word == 0)
        p.out.put("%s<br>", page_text_of(TXT_OK));
    else
        printer_status_lines(p.out, word);
    return true;
}

void put_label(StatusPageOut& p, int text, bool top) {
    p.out.put(top ? "<TR><TD VALIGN=TOP>%s" : "<TR><TD>%s", page_text_of(text));
}

void put_emulation(StatusPageOut& p, const char* command_set) {
    // Commas separate the languages, and what follows a ';' inside an item is not shown:
    // "PCL;x,PS" gives the lines "PCL" and "PS". Skipping the comma after each item keeps the loop
    // moving even over an empty item.
    const char* at = command_set;
    while (*at) {
        size_t item = strcspn(at, ",");
        size_t shown = strcspn(at, ";,");
        if (shown > item) shown = item;
        p.escaped_n(at, shown);
        p.out.text(" <BR>");
        at += item;
        if (*at == ',') ++at;
    }
}

// The printer's serial number when the device ID gives none (HP printers only).
void put_serial(StatusPageOut& p, int i, const Column& col) {
    // The number the port layer already holds is preferred, as it needs no request to the printer.
    // The MIB is asked only for a detected printer of the one brand tested below.
    const char* serial = port_serial_number(i);
    if (serial && serial[0]) {
        p.out.text(" [");
        p.escaped(serial);
        p.out.text("] ");
        return;
    }
    constexpr uint32_t SERIAL[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};
    char text[SNMP_VALUE_MAX + 1];
    if (!col.detected || col.brand != BRAND_HP || !printer_text(i, SERIAL, 12, text, sizeof text))
        return;
    p.out.text(" [");
    p.escaped(text);
    p.out.text("]");
}

// The printer's firmware text from the vendor objects its brand answers.
void put_firmware(StatusPageOut& p, int i, const Column& col) {
    if (!col.detected) return;
    char text[SNMP_VALUE_MAX + 1] = "";
    if (col.brand == BRAND_ORBA || col.brand == BRAND_MARVANE) {
        // Not a constant like the other OIDs, because the last arc is the port number counted from
        // 1: port index 0 asks for instance 1.
        uint32_t firmware[] = {1,  3, 6, 1, 4, 1, 9683,
                               43, 5, 4, 1, 5, 1, static_cast<uint32_t>(i + 1)};
        if (printer_text(i, firmware, 14, text, sizeof text)) p.escaped(text);
        return;
    }
    if (col.brand != BRAND_HALVERN) {
        put_pjl_firmware(p, i);
        return;
    }
    // Names the branch, not a complete object: the get-next request returns the value that follows
    // it, so the instance need not be known.
    constexpr uint32_t VERSION[] = {1, 3, 6, 1, 4, 1, 38657, 1, 4, 1, 3};
    SnmpOid oid;
    SnmpValue value;
    if (!make_oid(oid, VERSION, 11) || port_mib_get_next(&oid, &value, i) != 0) return;
    bool octets =
        value.type == SNMP_T_OCTETS || value.type == SNMP_T_TEXT || value.type == SNMP_T_RAW_OCTETS;
    // A text of 128 bytes or more is dropped as a whole rather than cut, and a negative length
    // must not reach the cast to size_t.
    if (!octets || value.length < 0 || static_cast<size_t>(value.length) >= FIRMWARE_TEXT_MAX)
        return;
    p.escaped_n(reinterpret_cast<const char*>(value.bytes), static_cast<size_t>(value.length));
}

void put_counter(StatusPageOut& p, int i, const Column& col) {
    constexpr uint32_t LIFE_COUNT[] = {1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1};
    long count = 0;
    if (!col.detected || !printer_integer(i, LIFE_COUNT, 13, count)) return;
    // The active port decides the unit, so the same number is shown as pages or as lines.
    PeripheralIO* a = port_active(i);
    const char* format = page_text_of(a->ops->counts_pages(a) ? TXT_N_PAGES : TXT_N_LINES);
    // The UI text holds one "%ld": written around the number, never used as a format.
    const char* mark = strstr(format, "%ld");
    // A translation without the placeholder still shows the number, only without its unit.
    if (!mark) {
        p.out.put("%ld", count);
        return;
    }
    // For "%ld pages" the part before the mark is empty, then comes the number, and mark + 3 skips
    // the placeholder and leaves " pages".
    p.out.text_n(format, static_cast<size_t>(mark - format));
    p.out.put("%ld", count);
    p.out.text(mark + 3);
}

void put_memory(StatusPageOut& p, int i, const Column& col) {
    if (!col.detected) return;
    long kbytes = 0;
    constexpr uint32_t MEMORY_SIZE[] = {1, 3, 6, 1, 2, 1, 25, 2, 2, 0};
    constexpr uint32_t STORAGE_SIZE[] = {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 5, 1};
    // The two objects differ in unit. The first is printed as kilobytes as it stands; the second
    // is divided by 1024 below, so 67108864 becomes 65536 KByte.
    bool ok = col.brand == BRAND_HP ? printer_integer(i, MEMORY_SIZE, 10, kbytes)
                                    : printer_integer(i, STORAGE_SIZE, 12, kbytes);
    if (!ok) return;
    if (col.brand != BRAND_HP) kbytes /= 1024;
    p.out.put("%ld KByte", kbytes);
}

void put_display(StatusPageOut& p, int i, const Column& col) {
    p.out.text("<TH ALIGN=\"left\" VALIGN=TOP><TABLE BORDER=\"0\" CELLSPACING=\"0\" "
               "CELLPADDING=\"0\">");
    constexpr uint32_t LINES[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 11, 1};
    constexpr uint32_t CHARS[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 12, 1};
    long lines = 0;
    long width = 0;
    // The width is asked for only after the line count was read; if either fails, the cell holds
    // an empty table.
    if (col.detected && printer_integer(i, LINES, 12, lines) &&
        printer_integer(i, CHARS, 12, width)) {
        // The printer supplies both numbers, so they are capped: the line cap limits the requests
        // made for one page, and the width cap matches the text buffer below.
        if (lines > DISPLAY_LINES_MAX) lines = DISPLAY_LINES_MAX;
        if (width > DISPLAY_WIDTH_MAX) width = DISPLAY_WIDTH_MAX;
        for (long l = 1; l <= lines; ++l) {
            uint32_t text_oid[] = {1, 3, 6, 1, 2, 1, 43, 16, 5, 1, 2, 1, static_cast<uint32_t>(l)};
            char text[DISPLAY_WIDTH_MAX + 1] = "";
            // The result is not checked: when a line cannot be read, text stays empty and the row
            // is drawn as blanks, which keeps the display's height.
            printer_text(i, text_oid, 13, text, sizeof text);
            p.out.text("<TR><TD BGCOLOR=\"#D0D0D0\" NOWRAP><FONT COLOR=\"#000000\"><tt><b>");
            // Counts the characters drawn so far, so that each row ends up exactly width
            // characters wide: "Ready" on a display of 16 is followed by 11 blanks.
            long shown = 0;
            for (const char* c = text; *c && shown < width; ++c, ++shown) {
                // Browsers collapse runs of ordinary spaces, which would shift the text;
                // non-breaking ones keep the columns.
                if (*c == ' ') {
                    p.out.text("&nbsp;");
                } else {
                    p.escaped_n(c, 1);
                }
            }
            for (; shown < width; ++shown)
                p.out.text("&nbsp;");
            p.out.text("</tt></b></FONT></TD></TR>\n");
        }
    }
    p.out.text("</TABLE></TH>\n");
}

} // namespace

void printer_status_lines(TextOut& out, uint16_t word) {
    // Only a word of exactly 0 reads as "OK"; a word whose set bits appear in neither table writes
    // nothing.
    if (word == 0) {
        out.put("%s", page_text_of(TXT_OK));
        return;
    }
    // Several bits give several lines: 0x42 writes the plain warming-up line and then paper empty
    // in red.
    for (const StatusLine& s : PLAIN_LINES)
        if (word & s.bit) out.put(" %s<BR>", page_text_of(s.text));
    for (const StatusLine& s : RED_LINES)
        if (word & s.bit) out.put("<FONT COLOR=\"RED\"> %s </FONT><BR>", page_text_of(s.text));
}

int status_pport_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.begin(page_text_of(TXT_PRINTER_PORT_TITLE));
    int n = ports_count();
    // The arrays below hold PORT_COUNT entries, so a larger port count must not get past this
    // line.
    if (n > PORT_COUNT) n = PORT_COUNT;
    Column cols[PORT_COUNT];
    for (int i = 0; i < n; ++i) {
        // The kind comes from the physical port, while the brand comes from the active one, which
        // can be a different object for the same index.
        cols[i].serial = port_physical(i)->kind == PORT_KIND_SERIAL;
        cols[i].detected = port_detected(i);
        cols[i].brand = port_active(i)->brand;
    }
    // Has to follow the loop, which would otherwise overwrite the flag with the result of
    // port_detected.
    if (n > 1 && g_product.device_types[0] == 'E') cols[1].detected = true;

    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    // The label column and up to PORT_COUNT port columns fill n + 1 entries, so at least one 0
    // remains behind the last width.
    int widths[PORT_COUNT + 2] = {};
    for (int i = 0; i <= n; ++i)
        widths[i] = 200;
    p.width_row(widths);
    // With a single port there is nothing to tell apart, so the row of port names is left out.
    if (n > 1) {
        p.out.text("<TR><TH>");
        for (int i = 0; i < n; ++i) {
            if (cols[i].serial) continue;
            p.out.text("<TH ALIGN=LEFT>");
            p.escaped(port_name(i));
        }
        p.out.text("\n");
    }
    put_label(p, TXT_PRINTER_MODEL, false);
    for (int i = 0; i < n; ++i) {
        if (cols[i].serial) continue;
        p.out.text("<TD> ");
        p.escaped(port_model(i));
    }
    p.out.text("<TR><TD> ");
    for (int i = 0; i < n; ++i) {
        p.out.text("<TD> ");
        put_serial(p, i, cols[i]);
    }
    put_label(p, TXT_MANUFACTURER, false);
    for (int i = 0; i < n; ++i) {
        if (cols[i].serial) continue;
        p.out.text("<TD> ");
        p.escaped(port_manufacturer(i));
    }
    put_label(p, TXT_PRINTER_PORT, true);
    for (int i = 0; i < n; ++i) {
        if (cols[i].serial) continue;
        p.out.text("<TD VALIGN=TOP>");
        // A port without its own alert list, or whose list gave no answer, shows the lines of its
        // status word.
        if (!put_printer_alerts(p, i)) printer_status_lines(p.out, port_status_word(i));
    }
    // Asked once and kept, so that the separator, the version rows and the tables further down
    // agree on whether the extended part is shown.
    bool extended = pjl_extended_shown(n);
    if (extended) put_pjl_separator(p, n);
    put_label(p, TXT_PRINTER_EMULATION, true);
    for (int i = 0; i < n; ++i) {
        if (cols[i].serial) continue;
        p.out.text("<TD VALIGN=TOP>");
        put_emulation(p, port_command_set(i));
    }
    put_label(p, TXT_PRINTER_MEMORY, false);
    for (int i = 0; i < n; ++i) {
        if (cols[i].serial) continue;
        p.out.text("<TD>");
        put_memory(p, i, cols[i]);
    }
    put_label(p, TXT_PRINTER_FIRMWARE, false);
    for (int i = 0; i < n; ++i) {
        p.out.text("<TD>");
        put_firmware(p, i, cols[i]);
    }
    put_pjl_version_rows(p, n, extended);
    put_label(p, TXT_PRINTER_COUNTER, false);
    for (int i = 0; i < n; ++i) {
        if (cols[i].serial) continue;
        p.out.text("<TD>");
        put_counter(p, i, cols[i]);
    }
    // A nonzero edition byte hides the display row and with it the PJL tables, even when the
    // extended part is otherwise shown.
    if (!g_edition.byte[EDITION_NO_DISPLAY]) {
        put_label(p, TXT_PRINTER_DISPLAY, true);
        for (int i = 0; i < n; ++i)
            if (!cols[i].serial) put_display(p, i, cols[i]);
        if (extended) put_pjl_tables(p, n);
    }
    p.out.text("</tbody></TABLE>\n<HR>");
    return p.finish();
}
