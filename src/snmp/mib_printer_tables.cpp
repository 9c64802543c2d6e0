// Host Resources (RFC 2790) and Printer MIB (RFC 3805) rows for the printer ports: one device,
// printer and general row per port (index = port + 1), values by handler from the port.
#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "snmp/mib.h"
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

namespace {

// Expands two compact tables of column templates into the sorted MibVar arrays that answer for the
// Host Resources and Printer subtrees. mib_printer_tables_build clamps the port count, prepares
// the constant values and has fill make one variable per template, port and entry; set_sub encodes
// its instance OID and value_of picks the address behind it. Both arrays are then sorted and
// handed to mib_subtree_fill, which keeps the pointer and not a copy, so they and the values they
// point to have static storage. The build must run after g_product.printer_ports is set.
constexpr int PORTS_MAX = 5;

struct PortRow {
    const char* column; // sub-OID up to the instance
    const char* name;
    uint8_t type;
    uint8_t handler;
    uint8_t constant;    // 0: by handler; else: index (1) or a fixed value key
    // 1 is not the same as 0: for port 2, 0 gives the instance .2 and 1 gives .2.1.
    uint8_t entries = 0; // 0: instance = port; n: instances port.1 .. port.n
    bool first_port_only = false;
};

// Rows with a key other than BY_HANDLER carry handler 0 and get the address of a fixed variable
// from value_of. A new key needs a case there, or it falls to the default meant for handler rows.
enum Constant : uint8_t {
    BY_HANDLER,
    INDEX,
    PRINTER_TYPE,
    NULL_OID,
    ONE,
    NOT_RESETTING,
    STORAGE_TYPE,
    STORAGE_TEXT,
};

constexpr uint8_t INPUTS = 1;       // paper inputs per printer
constexpr uint8_t INTERPRETERS = 6; // interpreter rows per printer
constexpr uint8_t ALERTS = MIB_ALERT_KINDS;
constexpr uint8_t PV = MIB_H_PRINTER_VALUE;
constexpr uint8_t I = SNMP_T_INTEGER;
constexpr uint8_t T = SNMP_T_TEXT;

// These rows leave entries at 0, so each gives one variable per port, and g_host is sized on that.
// A row with several entries would need a larger array.
const PortRow kHostRows[] = {
    {"3.2.1.1", "hrDeviceIndex", SNMP_T_INTEGER, 0, INDEX},
    {"3.2.1.2", "hrDeviceType", SNMP_T_OID, 0, PRINTER_TYPE},
    {"3.2.1.3", "hrDeviceDescr", SNMP_T_TEXT, MIB_H_HOST_DEVICE, BY_HANDLER},
    {"3.2.1.4", "hrDeviceID", SNMP_T_OID, 0, NULL_OID},
    {"3.2.1.5", "hrDeviceStatus", SNMP_T_INTEGER, MIB_H_HOST_DEVICE, BY_HANDLER},
    {"3.2.1.6", "hrDeviceErrors", SNMP_T_COUNTER, MIB_H_HOST_DEVICE, BY_HANDLER},
    {"3.5.1.1", "hrPrinterStatus", SNMP_T_INTEGER, MIB_H_HOST_DEVICE, BY_HANDLER},
    {"3.5.1.2", "hrPrinterDetectedErrorState", SNMP_T_OCTETS, MIB_H_HOST_DEVICE, BY_HANDLER},
    // hrStorageTable: the printer's memory
    {"2.3.1.1", "hrStorageIndex", I, 0, INDEX},
    {"2.3.1.2", "hrStorageType", SNMP_T_OID, 0, STORAGE_TYPE},
    {"2.3.1.3", "hrStorageDescr", T, 0, STORAGE_TEXT},
    {"2.3.1.4", "hrStorageAllocationUnits", I, 0, ONE},
    {"2.3.1.5", "hrStorageSize", I, PV, BY_HANDLER},
    {"2.3.1.6", "hrStorageUsed", I, PV, BY_HANDLER},
};

const PortRow kPrinterRows[] = {
    {"5.1.1.2", "prtGeneralCurrentLocalization", SNMP_T_INTEGER, 0, ONE},
    {"5.1.1.3", "prtGeneralReset", SNMP_T_INTEGER, 0, NOT_RESETTING},
    {"5.1.1.16", "prtGeneralPrinterName", SNMP_T_TEXT, MIB_H_HOST_DEVICE, BY_HANDLER},
    {"5.1.1.17", "prtGeneralSerialNumber", SNMP_T_TEXT, MIB_H_HOST_DEVICE, BY_HANDLER},
    {"5.1.1.11", "prtConsoleNumberOfDisplayLines", I, PV, BY_HANDLER},
    {"5.1.1.12", "prtConsoleNumberOfDisplayChars", I, PV, BY_HANDLER},
    // prtInputTable
    {"8.2.1.8", "prtInputCapacityUnit", I, PV, BY_HANDLER, INPUTS},
    {"8.2.1.9", "prtInputMaxCapacity", I, PV, BY_HANDLER, INPUTS},
    {"8.2.1.10", "prtInputCurrentLevel", I, PV, BY_HANDLER, INPUTS},
    {"8.2.1.13", "prtInputName", T, PV, BY_HANDLER, INPUTS},
    {"8.2.1.18", "prtInputDescription", T, PV, BY_HANDLER, INPUTS},
    // prtOutputTable: one output of the first printer
    {"9.2.1.2", "prtOutputType", I, PV, BY_HANDLER, 1, true},
    {"9.2.1.3", "prtOutputCapacityUnit", I, PV, BY_HANDLER, 1, true},
    {"9.2.1.4", "prtOutputMaxCapacity", I, PV, BY_HANDLER, 1, true},
    {"9.2.1.5", "prtOutputRemainingCapacity", I, PV, BY_HANDLER, 1, true},
    {"9.2.1.7", "prtOutputName", T, PV, BY_HANDLER, 1, true},
    {"9.2.1.19", "prtOutputStackingOrder", I, PV, BY_HANDLER, 1, true},
    {"9.2.1.20", "prtOutputPageDeliveryOrientation", I, PV, BY_HANDLER, 1, true},
    // prtMarkerTable: one marker per printer
    {"10.2.1.2", "prtMarkerMarkTech", I, MIB_H_MARKER, BY_HANDLER, 1},
    {"10.2.1.3", "prtMarkerCounterUnit", I, MIB_H_MARKER, BY_HANDLER, 1},
    {"10.2.1.4", "prtMarkerLifeCount", SNMP_T_COUNTER, MIB_H_MARKER, BY_HANDLER, 1},
    {"10.2.1.5", "prtMarkerPowerOnCount", SNMP_T_COUNTER, MIB_H_MARKER, BY_HANDLER, 1},
    {"10.2.1.6", "prtMarkerProcessColorants", I, MIB_H_MARKER, BY_HANDLER, 1},
    {"10.2.1.15", "prtMarkerStatus", I, MIB_H_MARKER, BY_HANDLER, 1},
    // prtInterpreterTable
    {"15.1.1.2", "prtInterpreterLangFamily", I, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    {"15.1.1.3", "prtInterpreterLangLevel", T, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    {"15.1.1.4", "prtInterpreterLangVersion", T, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    {"15.1.1.5", "prtInterpreterDescription", T, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    {"15.1.1.6", "prtInterpreterVersion", T, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    {"15.1.1.8", "prtInterpreterFeedAddressability", I, MIB_H_INTERPRETER, BY_HANDLER,
     INTERPRETERS},
    {"15.1.1.9", "prtInterpreterXFeedAddressability", I, MIB_H_INTERPRETER, BY_HANDLER,
     INTERPRETERS},
    {"15.1.1.10", "prtInterpreterDefaultCharSetIn", I, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    {"15.1.1.11", "prtInterpreterDefaultCharSetOut", I, MIB_H_INTERPRETER, BY_HANDLER,
     INTERPRETERS},
    {"15.1.1.12", "prtInterpreterTwoWay", I, MIB_H_INTERPRETER, BY_HANDLER, INTERPRETERS},
    // prtAlertTable: one row per condition of the status word, present while it lasts
    {"18.1.1.2", "prtAlertSeverityLevel", I, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.3", "prtAlertTrainingLevel", I, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.4", "prtAlertGroup", I, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.5", "prtAlertGroupIndex", I, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.6", "prtAlertLocation", I, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.7", "prtAlertCode", I, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.8", "prtAlertDescription", T, MIB_H_ALERT, BY_HANDLER, ALERTS},
    {"18.1.1.9", "prtAlertTime", SNMP_T_TIMETICKS, MIB_H_ALERT, BY_HANDLER, ALERTS},
};

constexpr size_t HOST_ROWS = sizeof kHostRows / sizeof kHostRows[0];
constexpr size_t PRINTER_ROWS = sizeof kPrinterRows / sizeof kPrinterRows[0];

// Must hold all expanded rows, as fill leaves out the rest without an error. With 5 ports the
// general, input, marker and interpreter columns give 30 + 25 + 30 + 300 variables and the output
// columns 7, so 392 before alerts; each alert kind adds 8 columns x 5 ports = 40.
constexpr size_t PRINTER_MAX = 1024;

// One slot per row and port, plus one for hrSystemUptime, which belongs to no port: 14 x 5 + 1 =
// 71.
MibVar g_host[HOST_ROWS * PORTS_MAX + 1];
MibVar g_printer[PRINTER_MAX];
// Each element holds its own index, so an index column can point at the element of its port: port
// 2 reads g_numbers[2], which is 2. Element 0 is the placeholder address for handler rows that are
// not text.
int32_t g_numbers[PORTS_MAX + 1];
int32_t g_one = 1;
int32_t g_not_resetting = 3;
int32_t g_uptime_slot = 0;
SnmpOid g_printer_type; // hrDevicePrinter
SnmpOid g_null_oid;     // 0.0
SnmpOid g_storage_type; // hrStorageRam
char g_storage_text[] = "Printer memory";
// A text variable's value is the address of a char*, not of the characters, so the array needs
// this pointer beside it.
char* g_storage_pointer = g_storage_text;
char g_text_slot[1];
char* g_text_pointer = g_text_slot;

bool set_sub(MibVar* var, const char* column, int instance, int entry = 0) {
    char dotted[48];
    if (entry)
        snprintf(dotted, sizeof dotted, "1.3.%s.%d.%d", column, instance, entry);
    else
        snprintf(dotted, sizeof dotted, "1.3.%s.%d", column, instance);
    uint8_t content[32];
    size_t n = mib_oid_from_text(dotted, content, sizeof content);
    if (n < 2 || n - 1 > MIB_SUBOID_MAX) return false;
    memcpy(var->sub, content + 1, n - 1);
    var->sub_length = static_cast<uint8_t>(n - 1);
    return true;
}

// The address must fit the row's type: an int32_t, an SnmpOid or, for text, a char*. Rows with the
// same constant share one variable; INDEX alone depends on the port.
void* value_of(const PortRow& row, int instance) {
    switch (row.constant) {
    case INDEX:
        return &g_numbers[instance];
    case PRINTER_TYPE:
        return &g_printer_type;
    case NULL_OID:
        return &g_null_oid;
    case ONE:
        return &g_one;
    case NOT_RESETTING:
        return &g_not_resetting;
    case STORAGE_TYPE:
        return &g_storage_type;
    case STORAGE_TEXT:
        return &g_storage_pointer;
    default:
        // Handler rows need a value pointer; texts read through it as a char*.
        return row.type == SNMP_T_TEXT ? static_cast<void*>(&g_text_pointer) : &g_numbers[0];
    }
}

uint32_t fill(const PortRow* rows, size_t n, int ports, MibVar* table, uint32_t max) {
    uint32_t count = 0;
    for (size_t r = 0; r < n; ++r) {
        // With no ports the limit stays 0, so a first-port row does not appear either.
        int last_port = rows[r].first_port_only && ports > 0 ? 1 : ports;
        int entries = rows[r].entries;
        // With entries 0 the inner loop runs once with k = 0, which makes set_sub leave the entry
        // out. With entries 6 it runs from 1 to 6, so port 2 gives .2.1 to .2.6.
        for (int i = 1; i <= last_port; ++i)
            for (int k = entries ? 1 : 0; k <= entries && count < max; ++k) {
                MibVar var{};
                // A rejected OID takes no slot, so the array has no gaps and count stays the
                // number of rows in it.
                if (!set_sub(&var, rows[r].column, i, k)) continue;
                var.name = rows[r].name;
                var.type = rows[r].type;
                var.access = MIB_READ_ONLY;
                var.size = rows[r].type == SNMP_T_TEXT ? 128 : 4;
                var.handler = rows[r].handler;
                var.value = value_of(rows[r], i);
                table[count++] = var;
            }
    }
    return count;
}

} // namespace

void mib_printer_tables_build() {
    for (int i = 0; i <= PORTS_MAX; ++i)
        g_numbers[i] = i;
    g_printer_type.length = static_cast<uint8_t>(
        mib_oid_from_text("1.3.6.1.2.1.25.3.1.5", g_printer_type.content, SNMP_OID_MAX));
    g_null_oid.length = 1; // the single content byte 0 is 0.0
    int ports = static_cast<int>(g_product.printer_ports);
    // g_numbers and g_host are sized for PORTS_MAX, so 8 ports become 5. A negative count becomes
    // 0, which leaves hrSystemUptime as the only host row and the printer table empty.
    if (ports > PORTS_MAX) ports = PORTS_MAX;
    if (ports < 0) ports = 0;

    MibVar uptime{};
    set_sub(&uptime, "1.1", 0); // hrSystemUptime.0
    uptime.name = "hrSystemUptime";
    uptime.type = SNMP_T_TIMETICKS;
    uptime.access = MIB_READ_ONLY;
    uptime.size = 4;
    uptime.handler = MIB_H_TIME;
    uptime.value = &g_uptime_slot;
    g_host[0] = uptime;
    g_storage_type.length = static_cast<uint8_t>(
        mib_oid_from_text("1.3.6.1.2.1.25.2.1.2", g_storage_type.content, SNMP_OID_MAX));
    // Slot 0 already holds the uptime, so the rows start one further on and the count gets 1
    // added.
    uint32_t n = 1 + fill(kHostRows, HOST_ROWS, ports, g_host + 1, HOST_ROWS * PORTS_MAX);
    mibvar_sort(g_host, n);
    mib_subtree_fill(MIB_HOST_RESOURCES, g_host, n);
    n = fill(kPrinterRows, PRINTER_ROWS, ports, g_printer, PRINTER_MAX);
    mibvar_sort(g_printer, n);
    mib_subtree_fill(MIB_PRINTER, g_printer, n);
}
