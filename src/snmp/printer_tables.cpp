// The alert and counter tables of the printer-side channel, per printer port, their loading
// from the printer's own tables 1.3.6.1.4.1.9157.4.1 (alerts) and 9157.4.2 (counters), and the
// active alerts as the status page lists them.
#include <cstring>

#include "base/html_escape.h"
#include "base/number_list.h"
#include "base/text_out.h"
#include "codecs/ber.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "printing/ports/printer_alerts.h"
#include "snmp/mib.h"
#include "snmp/printer_channel.h"

namespace {

constexpr int PORTS = PORT_COUNT;
// A printer's walk is given up after this many rows: one that never ends cannot hold the task.
constexpr int WALK_ROWS_MAX = 256;

PrtchanAlert g_alerts[PORTS][PRTCHAN_ALERTS];
PrtchanCounter g_counters[PORTS][PRTCHAN_COUNTERS];

// Column c of the alert (table 1) or counter (table 2) entry, as stored: 1.3.6.1.4.1.9157.4.t.1.1.c
SnmpOid column_oid(int table, int column) {
    SnmpOid oid;
    const uint8_t prefix[] = {0x2B,           6, 1, 4, 1, 0xC7, 0x45, 4, uint8_t(table), 1, 1,
                              uint8_t(column)};
    memcpy(oid.content, prefix, sizeof prefix);
    oid.length = sizeof prefix;
    return oid;
}

// The cell of a column at a row (a row below 128 is one byte; larger rows are not asked for).
SnmpOid cell_oid(int table, int column, uint32_t row) {
    SnmpOid oid = column_oid(table, column);
    size_t n = ber_encode_subid(row, oid.content + oid.length);
    oid.length = static_cast<uint8_t>(oid.length + n);
    return oid;
}

// The row of a name found in a column walk: the one sub-identifier after the column; false when
// the name left the column or has more than one sub-identifier after it.
bool row_in_column(const SnmpOid& name, const SnmpOid& column, uint32_t* row) {
    if (name.length <= column.length || memcmp(name.content, column.content, column.length) != 0)
        return false;
    const uint8_t* cursor = name.content + column.length;
    const uint8_t* end = name.content + name.length;
    return ber_next_subid(&cursor, end, row) && cursor == end;
}

bool get_cell(int port, int table, int column, uint32_t row, SnmpValue* value) {
    SnmpOid oid = cell_oid(table, column, row);
    *value = SnmpValue();
    return port_mib_get(&oid, value, port) == SNMP_NO_ERROR;
}

std::string cell_text(int port, int table, int column, uint32_t row) {
    SnmpValue value;
    return get_cell(port, table, column, row, &value) ? prtchan_text(value) : "";
}

bool is_number(const SnmpValue& value) {
    return value.type != SNMP_T_NULL && value.type != SNMP_T_OCTETS;
}

uint32_t cell_number(int port, int table, int column, uint32_t row) {
    SnmpValue value;
    return get_cell(port, table, column, row, &value) && is_number(value) ? value.integer : 0;
}

// Tells the printer whether a row is wanted (column 3).
void set_wanted(int port, int table, uint32_t row, bool wanted) {
    SnmpOid oid = cell_oid(table, 3, row);
    SnmpValue value;
    value.type = SNMP_T_INTEGER;
    value.length = 4;
    value.integer = wanted ? 1 : 0;
    port_mib_set(&oid, &value, port);
}

// Wanted by a trap destination of the port or by a follower (the mail recipients).
bool alert_wanted(int port, int code) {
    const NfParams& nf = g_params.nf[port];
    return in_number_list(nf.trap_list1, code) || in_number_list(nf.trap_list2, code) ||
           printer_alert_wanted(port, code);
}

bool counter_wanted(int port, uint32_t row) {
    return printer_counter_wanted(port, static_cast<int>(row));
}

// Walks column 1 of a table on the printer: each row with the value found there.
template <typename Row> void walk_column(int port, int table, Row each) {
    SnmpOid column = column_oid(table, 1);
    SnmpOid name = column;
    for (int rows = 0; rows < WALK_ROWS_MAX; ++rows) {
        SnmpValue value;
        if (port_mib_get_next(&name, &value, port) != SNMP_NO_ERROR) return;
        uint32_t row = 0;
        if (!row_in_column(name, column, &row)) return;
        each(row, value);
    }
}

bool valid_port(int port) {
    return port >= 0 && port < PORTS;
}

} // namespace

std::string prtchan_text(const SnmpValue& value) {
    if (value.type != SNMP_T_OCTETS && value.type != SNMP_T_TEXT) return "";
    size_t n = value.length > 0 ? static_cast<size_t>(value.length) : 0;
    if (n > SNMP_VALUE_MAX) n = SNMP_VALUE_MAX;
    const char* bytes = reinterpret_cast<const char*>(value.bytes);
    return std::string(bytes, strnlen(bytes, n));
}

PrtchanAlert* prtchan_alert(int port, int code) {
    if (!valid_port(port) || code < 0 || code >= PRTCHAN_ALERTS) return nullptr;
    return &g_alerts[port][code];
}

PrtchanCounter* prtchan_counter(int port, int index) {
    if (!valid_port(port) || index < 0 || index >= PRTCHAN_COUNTERS) return nullptr;
    return &g_counters[port][index];
}

void prtchan_tables_clear() {
    for (int p = 0; p < PORTS; ++p) {
        for (PrtchanAlert& a : g_alerts[p])
            a = PrtchanAlert{};
        for (PrtchanCounter& c : g_counters[p])
            c = PrtchanCounter{};
    }
}

void prtchan_load_alerts(int port) {
    if (!valid_port(port)) return;
    constexpr int TABLE = 1;
    walk_column(port, TABLE, [port](uint32_t row, const SnmpValue& value) {
        int32_t code = static_cast<int32_t>(value.integer);
        bool wanted = alert_wanted(port, code);
        set_wanted(port, TABLE, row, wanted);
        PrtchanAlert* alert = prtchan_alert(port, code);
        if (!alert) return; // codes of 64 and above have no entry
        alert->code = code;
        alert->enabled = wanted ? 1 : 0;
        SnmpValue present;
        alert->present_known = get_cell(port, TABLE, 2, row, &present) && is_number(present);
        alert->present = alert->present_known && present.integer ? 1 : 0;
        alert->text = cell_text(port, TABLE, 4, row);
        alert->value = static_cast<int32_t>(cell_number(port, TABLE, 5, row));
        alert->text2 = cell_text(port, TABLE, 6, row);
    });
}

void prtchan_load_counters(int port) {
    if (!valid_port(port)) return;
    constexpr int TABLE = 2;
    walk_column(port, TABLE, [port](uint32_t row, const SnmpValue& value) {
        bool wanted = counter_wanted(port, row);
        set_wanted(port, TABLE, row, wanted);
        PrtchanCounter* counter = prtchan_counter(port, static_cast<int>(row));
        if (!counter || row >= PRTCHAN_COUNTERS) return;
        counter->index = static_cast<int32_t>(value.integer);
        counter->enabled = wanted ? 1 : 0;
        counter->value = cell_number(port, TABLE, 2, row);
        counter->name = cell_text(port, TABLE, 4, row);
        counter->unit = cell_text(port, TABLE, 5, row);
        counter->subject = cell_text(port, TABLE, 6, row);
    });
}

const char* prtchan_alert_text(int port, int code) {
    const PrtchanAlert* alert = prtchan_alert(port, code);
    return alert && alert->code == code ? alert->text.c_str() : nullptr;
}

const char* prtchan_counter_text(int port, int index) {
    const PrtchanCounter* counter = prtchan_counter(port, index);
    return counter && counter->index == index ? counter->name.c_str() : nullptr;
}

int prtchan_alert_lines(int port, char* buffer, size_t capacity) {
    if (!valid_port(port) || capacity == 0) return -1;
    constexpr int TABLE = 1;
    TextOut out(buffer, capacity);
    for (int code = 0; code < PRTCHAN_ALERTS; ++code) {
        PrtchanAlert& a = g_alerts[port][code];
        if (a.code != code) continue;
        if (!a.present_known) {
            // Row and code are one: the entry of a code is the row the printer named.
            SnmpValue present;
            if (get_cell(port, TABLE, 2, uint32_t(code), &present) && is_number(present)) {
                a.present = present.integer ? 1 : 0;
                a.present_known = 1;
            }
        }
        if (!a.present) continue;
        bool error = a.value == PRTCHAN_SEVERITY_ERROR;
        out.text(error ? "<font color=\"red\"> " : "");
        html_escape_put(out, a.text.c_str(), a.text.size());
        out.text(error ? " </font><br>" : "<br>");
    }
    return static_cast<int>(out.length);
}
