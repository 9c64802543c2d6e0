// Handlers of the Printer MIB and Host Resources rows that the printer itself knows: values
// asked of the port object by control code (storage, console, inputs, output, interpreters),
// and the rows computed here (markers from the job table, alerts from the status word).
#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "snmp/mib_answer.h"
#include "snmp/mib_handlers.h"

namespace {

// Control codes that a printer's status session answers.
enum PrinterValueCode : int {
    PV_MEMORY = 81,
    PV_CONSOLE_LINES = 34,
    PV_CONSOLE_CHARS = 35,
    PV_INTERPRETER_VERSION = 33,
    PV_INTERPRETER_FAMILY = 35, // + interpreter index
    PV_ENGINE_WARE = 88,
    PV_CAPACITY_UNIT = 109,
    PV_INPUT_DESCRIPTION = 99, // + input index
    PV_INPUT_NAME = 109,       // + input index
    PV_OUTPUT_NAME = 120,
    PV_INPUT_MAX = 139,   // + input index
    PV_INPUT_LEVEL = 149, // + input index
};

// The sub-identifiers of a variable's sub-OID (every one below 128 in these tables).
struct Arcs {
    uint32_t a[MIB_SUBOID_MAX];
    int n;
};

Arcs arcs_of(const MibVar* var) {
    Arcs r{};
    for (int i = 0; i < var->sub_length && i < static_cast<int>(MIB_SUBOID_MAX); ++i)
        r.a[r.n++] = var->sub[i];
    return r;
}

int answer_integer(int port, int code, SnmpValue* value) {
    int32_t v;
    if (mib_control_integer(port, code, &v) != 0) return SNMP_NO_SUCH_NAME;
    return mib_put_integer(value, SNMP_T_INTEGER, v);
}

int answer_text(const MibVar* var, int port, int code, SnmpValue* value) {
    char text[SNMP_VALUE_MAX + 1];
    size_t size = var->size && var->size < sizeof text ? var->size + 1u : sizeof text;
    if (mib_control_text(port, code, text, size) != 0) return SNMP_NO_SUCH_NAME;
    return mib_put_text(var, value, text);
}

// prtInputCurrentLevel when the printer does not tell: 0 (empty) while the status word
// reports no paper, else -3 (some paper is there).
int input_level_from_status(int port, SnmpValue* value) {
    uint16_t s = port_status_word(port);
    if (s & PORT_STATUS_NO_SELECT) return SNMP_NO_SUCH_NAME;
    return mib_put_integer(value, SNMP_T_INTEGER, mib_printer_error_state(s) & 0x40 ? 0 : -3);
}

// Host Resources storage rows 2.3.1.{5,6}.i: the printer's memory; a printer that cannot
// tell answers 0.
int storage_value(const Arcs& r, SnmpValue* value) {
    int32_t v = 0;
    if (mib_control_integer(static_cast<int>(r.a[4]) - 1, PV_MEMORY, &v) != 0) v = 0;
    return mib_put_integer(value, SNMP_T_INTEGER, v);
}

int input_value(const MibVar* var, const Arcs& r, SnmpValue* value) {
    int port = static_cast<int>(r.a[4]) - 1;
    int i = static_cast<int>(r.a[5]);
    switch (r.a[3]) {
    case 8:
        return answer_integer(port, PV_CAPACITY_UNIT, value);
    case 9:
        return answer_integer(port, PV_INPUT_MAX + i, value);
    case 10:
        if (answer_integer(port, PV_INPUT_LEVEL + i, value) == SNMP_NO_ERROR) return SNMP_NO_ERROR;
        return input_level_from_status(port, value);
    case 13:
        return answer_text(var, port, PV_INPUT_NAME + i, value);
    case 18:
        return answer_text(var, port, PV_INPUT_DESCRIPTION + i, value);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

int output_value(const MibVar* var, const Arcs& r, SnmpValue* value) {
    switch (r.a[3]) {
    case 2:
    case 19:
        return mib_put_integer(value, SNMP_T_INTEGER, 4);
    case 20:
        return mib_put_integer(value, SNMP_T_INTEGER, 3);
    case 3:
        return answer_integer(0, PV_CAPACITY_UNIT, value);
    case 4:
    case 5:
        return mib_put_integer(value, SNMP_T_INTEGER, -2);
    case 7:
        return answer_text(var, 0, PV_OUTPUT_NAME, value);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// Rows asked of the printer: Host Resources storage, Printer MIB console, inputs and output.
int printer_value(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    Arcs r = arcs_of(var);
    bool host = var->name && strncmp(var->name, "hr", 2) == 0;
    if (host) return r.n == 5 ? storage_value(r, value) : SNMP_NO_SUCH_NAME;
    if (r.n == 5 && r.a[0] == 5 && (r.a[3] == 11 || r.a[3] == 12))
        return answer_integer(static_cast<int>(r.a[4]) - 1,
                              r.a[3] == 11 ? PV_CONSOLE_LINES : PV_CONSOLE_CHARS, value);
    if (r.n == 6 && r.a[0] == 8) return input_value(var, r, value);
    if (r.n == 6 && r.a[0] == 9) return output_value(var, r, value);
    return SNMP_NO_SUCH_NAME;
}

// ---- Markers ------------------------------------------------------------------------------

// Pages the job table has counted for a printer port.
uint32_t pages_of_port(int port) {
    uint32_t pages = 0;
    Node* head = job_list();
    for (Node* node = head->next; node != head; node = node->next) {
        const PrintJob* job = static_cast<const PrintJob*>(node);
        if (job->state <= JOB_UNUSED || job->pages <= 0) continue;
        int p = job->physical ? job->printer : g_params.lp[job->printer & 7].prt_port;
        if (p == port) pages += static_cast<uint32_t>(job->pages);
    }
    return pages;
}

// PrtSubUnitStatus: idle, busy while a job owns the port, alert bits, offline.
int32_t subunit_status(int port, uint8_t error_bits, uint8_t critical, uint8_t warning) {
    int32_t s = port_claim(port)->owner >= 0 ? 6 : 0;
    if (error_bits & critical) s |= 16;
    if (error_bits & warning) s |= 8;
    if (error_bits & 0x02) s |= 32;
    return s;
}

// prtMarkerTable 10.2.1.c.d.1.
int marker(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    Arcs r = arcs_of(var);
    if (r.n != 6) return SNMP_NO_SUCH_NAME;
    int port = static_cast<int>(r.a[4]) - 1;
    if (!mib_port_exists(port)) return SNMP_NO_SUCH_NAME;
    switch (r.a[3]) {
    case 2: // prtMarkerMarkTech: unknown
        return mib_put_integer(value, SNMP_T_INTEGER, 2);
    case 3: // prtMarkerCounterUnit: impressions
        return mib_put_integer(value, SNMP_T_INTEGER, 7);
    case 4:   // prtMarkerLifeCount: the printer's own page counter when it keeps one
    case 5: { // prtMarkerPowerOnCount
        int32_t pages = 0;
        if (mib_control_integer(port, PORT_CODE_PAGE_COUNTER, &pages) != 0)
            pages = static_cast<int32_t>(pages_of_port(port));
        return mib_put_integer(value, SNMP_T_COUNTER, pages);
    }
    case 6: // prtMarkerProcessColorants
        return mib_put_integer(value, SNMP_T_INTEGER, 1);
    case 15: { // prtMarkerStatus: toner empty critical, toner low a warning
        uint8_t e = mib_printer_error_state(port_status_word(port));
        return mib_put_integer(value, SNMP_T_INTEGER, subunit_status(port, e, 0x10, 0x20));
    }
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// ---- Alerts -------------------------------------------------------------------------------

// One alert per condition of the status word; the alert index is the condition's number.
struct AlertKind {
    uint8_t bit; // bit of the first hrPrinterDetectedErrorState octet
    int32_t severity;
    int32_t training;
    int32_t group;
    int32_t code;
    const char* description;
};

const AlertKind kAlerts[MIB_ALERT_KINDS] = {
    {0x40, 3, 3, 8, 808, "Paper out"},       // noPaper: inputMediaSupplyEmpty
    {0x80, 4, 3, 8, 807, "Paper low"},       // lowPaper: inputMediaSupplyLow
    {0x10, 3, 3, 11, 1101, "Toner empty"},   // noToner: markerTonerEmpty
    {0x20, 4, 3, 11, 1104, "Toner low"},     // lowToner: markerTonerAlmostEmpty
    {0x08, 3, 3, 6, 3, "Cover open"},        // doorOpen: coverOpen
    {0x04, 3, 4, 13, 8, "Paper jam"},        // jammed: jam
    {0x02, 4, 3, 5, 22, "Printer offline"},  // offline: subunitOffline
    {0x01, 3, 5, 5, 1, "Service requested"}, // serviceRequested: other
};

// Uptime at which each port's condition was first seen, 0 while it is absent.
Ticks g_alert_since[8][MIB_ALERT_KINDS];

int alert(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    Arcs r = arcs_of(var);
    if (r.n != 6) return SNMP_NO_SUCH_NAME;
    int port = static_cast<int>(r.a[4]) - 1;
    int k = static_cast<int>(r.a[5]) - 1;
    if (!mib_port_exists(port) || port >= 8 || k < 0 || k >= MIB_ALERT_KINDS)
        return SNMP_NO_SUCH_NAME;
    uint16_t status = port_status_word(port);
    const AlertKind& kind = kAlerts[k];
    Ticks& since = g_alert_since[port][k];
    bool present =
        !(status & PORT_STATUS_NO_SELECT) && (mib_printer_error_state(status) & kind.bit) != 0;
    if (!present) {
        since = 0;
        return SNMP_NO_SUCH_NAME; // no such alert now: get-next passes on
    }
    if (!since) since = clock_uptime() ? clock_uptime() : 1;
    switch (r.a[3]) {
    case 2:
        return mib_put_integer(value, SNMP_T_INTEGER, kind.severity);
    case 3:
        return mib_put_integer(value, SNMP_T_INTEGER, kind.training);
    case 4:
        return mib_put_integer(value, SNMP_T_INTEGER, kind.group);
    case 5: // the group's entry: the first input, marker, ...
        return mib_put_integer(value, SNMP_T_INTEGER, kind.group == 5 || kind.group == 6 ? -1 : 1);
    case 6: // prtAlertLocation: unknown
        return mib_put_integer(value, SNMP_T_INTEGER, -2);
    case 7:
        return mib_put_integer(value, SNMP_T_INTEGER, kind.code);
    case 8:
        return mib_put_text(var, value, kind.description);
    case 9:
        return mib_put_integer(value, SNMP_T_TIMETICKS, static_cast<int32_t>(since));
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// ---- Interpreters -------------------------------------------------------------------------

const MibLanguage kLanguages[] = {
    {"EJL", 1, "EJL", -1, -1, 2001, 2001, 3},
    {"BDC", 1, "BDC", -1, -1, 2, 2001, 3},
    {"PJL", 5, "PJL", -1, -1, 2001, 2001, 3},
    {"ESCP24", 9, "ESC/P", -1, -1, 2, 2, 4},
    {"ESCPL2", 9, "ESC/P2", -1, -1, 2, 2, 4},
    {"ESCP2", 9, "ESC/P2", -1, -1, 2, 2, 4},
    {"ESCP9", 9, "FX", 216, 240, 2, 2, 4},
    {"ESCPAGECOLOR", 1, "ESC/Page Color", -1, -1, 2, 2, 4},
    {"ESCPAGES", 1, "ESC/Page", -1, -1, 2, 2, 3},
    {"ESCPAGE", 1, "ESC/Page", -1, -1, 2, 2, 4},
    {"ESCPSUPER", 9, "ESC/P Super", -1, -1, 2, 2, 4},
    {"PR201", 36, "PC-PR201H", 160, 120, 2, 2, 4},
    {"PRPII9", 1, "1238x", 216, 240, 2, 2, 4},
    {"PRPXL", 1, "1239x", 216, 120, 2, 2, 4},
    {"OKI5530SC", 1, "OKI", 120, 180, 2, 2, 4},
    {"POSTSCRIPT", 6, "Post Script", -1, -1, 2, 2001, 3},
    {"PCLXL", 1, "PCL/XL", 7200, 7200, 2, 2004, 3},
    {"PCL", 3, "PCL", 7200, 7200, 2, 2001, 3},
    {"HP ENHACED PCL", 3, "PCL", 7200, 7200, 2, 2001, 3},
    {"HPGL2", 4, "GL", -1, -1, 2, 2, 4},
    {"EPGL", 4, "EP-GL", -1, -1, 2, 2001, 3},
    {"Other", 1, "other", -1, -1, 2, 2, 4},
    {"Unknown", 1, "unknown", -1, -1, 2, 2, 4},
};

// The i-th (1-based) keyword of a comma-separated command-set list; false when none.
bool nth_keyword(const char* list, int i, char* out, size_t size) {
    const char* p = list ? list : "";
    for (int k = 1; *p; ++k) {
        const char* end = strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (k == i) {
            if (n == 0 || n >= size) return false;
            memcpy(out, p, n);
            out[n] = '\0';
            return true;
        }
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// An interpreter of the Epson Type-B card: its command-set keyword in the language table.
int card_interpreter(const MibVar* var, int port, int column, int i, SnmpValue* value) {
    char keyword[CMD_SET_SIZE];
    if (!nth_keyword(port_command_set(port), i, keyword, sizeof keyword)) return SNMP_NO_SUCH_NAME;
    int row = prt_lang_lookup(keyword);
    const MibLanguage* l = row >= 0 ? &kLanguages[row] : nullptr;
    switch (column) {
    case 2:
        return mib_put_integer(value, SNMP_T_INTEGER, l ? l->family : 1);
    case 3:
        return mib_put_text(var, value, keyword);
    case 5:
        return mib_put_text(var, value, l ? l->description : keyword);
    case 8:
        return mib_put_integer(value, SNMP_T_INTEGER, l ? l->feed : -1);
    case 9:
        return mib_put_integer(value, SNMP_T_INTEGER, l ? l->cross_feed : -1);
    case 10:
        return mib_put_integer(value, SNMP_T_INTEGER, l ? l->charset_in : 2);
    case 11:
        return mib_put_integer(value, SNMP_T_INTEGER, l ? l->charset_out : 2);
    case 12:
        return mib_put_integer(value, SNMP_T_INTEGER, l ? l->two_way : 4);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// prtInterpreterTable 15.1.1.c.d.i.
int interpreter(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    Arcs r = arcs_of(var);
    if (r.n != 6) return SNMP_NO_SUCH_NAME;
    int port = static_cast<int>(r.a[4]) - 1;
    int column = static_cast<int>(r.a[3]);
    int i = static_cast<int>(r.a[5]);
    if (!mib_port_exists(port)) return SNMP_NO_SUCH_NAME;
    if (port_active(port)->kind == PORT_KIND_EPSON_CARD)
        return card_interpreter(var, port, column, i, value);
    static const char* const kNames[] = {"LINEPRINTER", "MPDL", "PCLXL", "PJL", "VELMORA", "AUTO"};
    switch (column) {
    case 2:
        return answer_integer(port, PV_INTERPRETER_FAMILY + i, value);
    case 4:
        return answer_text(var, port, PV_INTERPRETER_VERSION, value);
    case 5:
        return i >= 1 && i <= 6 ? mib_put_text(var, value, kNames[i - 1]) : SNMP_NO_SUCH_NAME;
    case 6:
        return answer_text(var, port, PV_ENGINE_WARE, value);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

} // namespace

int prt_lang_lookup(const char* text) {
    if (!text) return -1;
    for (size_t i = 0; i < sizeof kLanguages / sizeof kLanguages[0]; ++i)
        if (strncmp(text, kLanguages[i].keyword, strlen(kLanguages[i].keyword)) == 0)
            return static_cast<int>(i);
    return -1;
}

void mib_printer_handlers_install() {
    mib_handler_register(MIB_H_PRINTER_VALUE, printer_value);
    mib_handler_register(MIB_H_MARKER, marker);
    mib_handler_register(MIB_H_ALERT, alert);
    mib_handler_register(MIB_H_INTERPRETER, interpreter);
}
