// Tables of the enterprise subtrees: the 683 print-server identity, the 9683 printer values,
// the Port Monitor printers and port channels, the Epson rows, and the printer subset that
// repeats private rows for the printer-side channel.
#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "printing/ports/ports.h"
#include "printing/status/pjl.h"
#include "snmp/mib.h"
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

namespace {

constexpr int PPM_PRINTERS = 5;
constexpr int PPM_CHANNELS = 3; // RAW, LPR, IPP
constexpr int MRV_PRINTERS = 5;

// Subtree indexes of the registry served here.
enum : int {
    // These numbers go to mib_subtree_fill as they stand, so they have to agree with the
    // registry's own subtree order.
    SUB_683_IDENTITY = 18,
    SUB_683_ACTIONS = 19,
    SUB_683_PORTS = 20,
    SUB_EPSON_LOCAL = 25,
    SUB_EPSON = 26,
    SUB_MRV = 27,
    SUB_PPM_GENERAL = 30,
    SUB_PPM_PRINTER = 31,
    SUB_PPM_PORT = 32,
};

// Value slots: handler rows point here only to be present; constants are read as they stand.
int32_t g_slot = 0;
// Entry i holds the number i once mib_vendor_tables_build has run. Index rows point at the entry
// they need, so one array serves printers, channels and fixed counts.
int32_t g_numbers[9];
char g_text_slot[1];
// A text row's value is the address of a char pointer, not of the characters, so each constant
// text here has a pointer variable beside it.
char* g_text_pointer = g_text_slot;
char g_identity_name[] = "Pellicor PrintServer";
char* g_identity_pointer = g_identity_name;
char g_port_name[] = "LPT1";
char* g_port_name_pointer = g_port_name;
char g_port_state[] = "Online";
char* g_port_state_pointer = g_port_state;
char g_language[] = "en-US";
char* g_language_pointer = g_language;
// Indexed by channel number less one, as is g_channel_types. The order must match the channel
// numbers 1, 2 and 3 that ppm_port tests.
const char* const kChannelNames[PPM_CHANNELS] = {"RAW", "LPR", "IPP"};
int32_t g_channel_types[PPM_CHANNELS] = {11, 8, 44}; // chPort9100, chLPDServer, chIPP
int32_t g_ppm_ports = 0;
int32_t g_ppm_printers = 0;

// The tables have fixed room and Builder drops rows beyond it, so a new row may need a larger
// array and the same larger number in its Builder.
MibVar g_identity[8];
MibVar g_actions[4];
MibVar g_ports683[4];
MibVar g_mrv[16];
MibVar g_epson_local[4];
MibVar g_epson[8];
MibVar g_ppm_general[3];
MibVar g_ppm_printer[7 * PPM_PRINTERS];
MibVar g_ppm_port[8 * PPM_PRINTERS * PPM_CHANNELS];
MibVar g_subset[160];

// A table under construction.
struct Builder {
    MibVar* table;
    uint32_t max;
    uint32_t count = 0;

    // Appends one row and returns it so that the caller can adjust it. The result is nullptr, and
    // the table unchanged, when the table is full or the OID does not fit. With handler 0 the row
    // is read straight from value.
    MibVar* add(const char* dotted, const char* name, uint8_t type, uint8_t access, uint8_t handler,
                void* value, uint16_t size) {
        if (count >= max) return nullptr;
        char text[48];
        // BER packs the first two arcs into one byte, so the "1.3." prefix costs exactly one byte,
        // which is dropped again below. "3.1.2.7.0" becomes 2B 03 01 02 07 00 and is stored as the
        // five bytes after 2B. Handlers index these bytes as arcs, which holds while each arc is
        // below 128.
        snprintf(text, sizeof text, "1.3.%s", dotted);
        uint8_t content[32];
        size_t n = mib_oid_from_text(text, content, sizeof content);
        // Testing n < 2 first also catches a conversion that gave nothing, where n - 1 would wrap
        // around.
        if (n < 2 || n - 1 > MIB_SUBOID_MAX) return nullptr;
        MibVar& v = table[count++];
        v = MibVar{};
        memcpy(v.sub, content + 1, n - 1);
        v.sub_length = static_cast<uint8_t>(n - 1);
        v.name = name;
        v.type = type;
        v.access = access;
        v.handler = handler;
        v.value = value;
        v.size = size;
        return &v;
    }
    // A row whose value comes from its handler.
    MibVar* computed(const char* dotted, const char* name, uint8_t type, uint8_t access,
                     uint8_t handler, uint16_t size = 0) {
        // The size argument counts for texts only. Every other type gets 4, so a row of another
        // width must have its size set on the returned row.
        bool text = type == SNMP_T_TEXT;
        return add(dotted, name, type, access, handler,
                   text ? static_cast<void*>(&g_text_pointer) : &g_slot,
                   text ? size : static_cast<uint16_t>(4));
    }
    // Call once, after the last add. Rows are added in the order that is handy to write, such as
    // printer by printer, while get-next must walk them in OID order, so the sort comes before the
    // table is handed over.
    void done(int subtree) {
        mibvar_sort(table, count);
        mib_subtree_fill(subtree, table, count);
    }
};

constexpr uint8_t RO = MIB_READ_ONLY;
constexpr uint8_t RW = MIB_READ_WRITE;
constexpr uint8_t I = SNMP_T_INTEGER;
constexpr uint8_t T = SNMP_T_TEXT;

// Every variable of these tables is named "zebra", as the print-server tools expect.
void build_683() {
    Builder id{g_identity, 8};
    id.add("1.0", "zebra", T, RO, 0, &g_identity_pointer, 64);
    // The one writable row of this table, matching identity, which takes a set for row 3 only.
    id.computed("3.0", "zebra", I, RW, MIB_H_IDENTITY);
    id.computed("4.0", "zebra", T, RO, MIB_H_IDENTITY, 127);
    id.computed("5.0", "zebra", T, RO, MIB_H_IDENTITY, 127);
    // The computed call leaves 4 here because the type is not a text; the handler answers the 6
    // bytes of the hardware address.
    id.computed("6.0", "zebra", SNMP_T_RAW_OCTETS, RO, MIB_H_IDENTITY)->size = 6;
    id.computed("8.0", "zebra", T, RO, MIB_H_IDENTITY, 16);
    id.computed("9.0", "zebra", T, RO, MIB_H_IDENTITY, 24);
    id.done(SUB_683_IDENTITY);

    Builder actions{g_actions, 4};
    // These rows read as 0. Writing 2 starts the action, and identity_action picks it by the first
    // arc.
    actions.computed("2.0", "zebra", I, RW, MIB_H_IDENTITY_ACTION);
    actions.computed("3.0", "zebra", I, RW, MIB_H_IDENTITY_ACTION);
    actions.computed("4.0", "zebra", I, RW, MIB_H_IDENTITY_ACTION);
    actions.done(SUB_683_ACTIONS);

    Builder ports{g_ports683, 4};
    ports.add("1.1.1.1", "zebra", I, RO, 0, &g_numbers[1], 4);
    ports.add("1.1.2.1", "zebra", T, RO, 0, &g_port_name_pointer, 8);
    ports.add("1.1.3.1", "zebra", T, RO, 0, &g_port_state_pointer, 8);
    ports.done(SUB_683_PORTS);
}

// Get-next in 9683.43: the PJL sessions answer their tray and media objects, the table the rest.
int mrv_getnext(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    int status = pjl_mib_get_next(oid, value);
    return status >= 0 ? status : mib_generic_getnext(oid, entry, value, port);
}

// Only get-next differs from a plain table; get and set go through the generic functions.
const MibOps kMrvOps = {mib_generic_get, mib_generic_set, mrv_getnext};

// The printer values of 9683.43 that have a known place: 5.1.1.k.1 of the first printer, and
// firmware and engine ware of printers 1 to 5 (absent printers answer noSuchName).
void build_mrv() {
    // Five general rows and two for each of the five printers make 15 of the 16 places.
    Builder mrv{g_mrv, 16};
    const uint8_t H = MIB_H_MRV_VALUE;
    mrv.computed("5.1.1.1.1", "mrvModel", T, RO, H, 64);
    mrv.computed("5.1.1.11.1", "mrvMemory", I, RO, H);
    mrv.computed("5.1.1.12.1", "mrvMemoryUsed", I, RO, H);
    mrv.computed("5.1.1.28.1", "mrvSerial", T, RO, H, 64);
    mrv.computed("5.1.1.29.1", "mrvAssetNr", T, RW, H, 64);
    for (int p = 1; p <= MRV_PRINTERS; ++p) {
        char dotted[24];
        // The fifth arc is the printer and the sixth the value: mrv_value reads 5.4.1.5.3.2 as
        // engine ware of port 2, counted from 0.
        snprintf(dotted, sizeof dotted, "5.4.1.5.%d.1", p);
        mrv.computed(dotted, "mrvFirmware", T, RO, H, 64);
        snprintf(dotted, sizeof dotted, "5.4.1.5.%d.2", p);
        mrv.computed(dotted, "mrvEngiWare", T, RO, H, 64);
    }
    mrv.done(SUB_MRV);
    mib_subtree_set_ops(SUB_MRV, &kMrvOps);
}

// Expects printers already limited to 0 to PPM_PRINTERS. The counts are kept in globals because
// the general rows point at them; 3 printers give 9 ports.
void build_ppm(int printers) {
    g_ppm_printers = printers;
    g_ppm_ports = printers * PPM_CHANNELS;
    Builder general{g_ppm_general, 3};
    general.add("1.0", "ppmGeneralNaturalLanguage", T, RO, 0, &g_language_pointer, 8);
    general.add("2.0", "ppmGeneralNumberOfPrinters", I, RO, 0, &g_ppm_printers, 4);
    general.add("3.0", "ppmGeneralNumberOfPorts", I, RO, 0, &g_ppm_ports, 4);
    general.done(SUB_PPM_GENERAL);

    Builder printer{g_ppm_printer, 7 * PPM_PRINTERS};
    Builder port{g_ppm_port, 8 * PPM_PRINTERS * PPM_CHANNELS};
    char dotted[32];
    for (int p = 1; p <= printers; ++p) {
        // Both row and cell write into the one dotted buffer and return it. That works because add
        // converts the text before the next call overwrites it.
        auto row = [&](int column) {
            snprintf(dotted, sizeof dotted, "1.%d.%d", column, p);
            return dotted;
        };
        printer.add(row(1), "ppmPrinterIndex", I, RO, 0, &g_numbers[p], 4);
        printer.computed(row(2), "ppmPrinterName", T, RO, MIB_H_PPM_PRINTER, 127);
        printer.computed(row(3), "ppmPrinterIEEE1284DeviceId", T, RO, MIB_H_PPM_PRINTER, 255);
        // Entry PPM_CHANNELS of g_numbers holds 3, the channels each printer has. More than 8
        // channels would need a longer g_numbers.
        printer.add(row(4), "ppmPrinterNumberOfPorts", I, RO, 0, &g_numbers[PPM_CHANNELS], 4);
        printer.add(row(5), "ppmPrinterPreferredPortIndex", I, RO, 0, &g_numbers[1], 4);
        printer.add(row(6), "ppmPrinterHrDeviceIndex", I, RO, 0, &g_numbers[p], 4);
        printer.computed(row(7), "ppmPrinterSnmpCommunityName", T, RO, MIB_H_PPM_PRINTER, 16);
        for (int c = 1; c <= PPM_CHANNELS; ++c) {
            auto cell = [&](int column) {
                snprintf(dotted, sizeof dotted, "1.%d.%d.%d", column, p, c);
                return dotted;
            };
            port.add(cell(1), "ppmPortIndex", I, RO, 0, &g_numbers[c], 4);
            port.computed(cell(2), "ppmPortEnabled", I, RO, MIB_H_PPM_PORT);
            // The cast only satisfies add's void pointer; the row is read-only and the names stay
            // constant.
            port.add(cell(3), "ppmPortName", T, RO, 0, const_cast<char**>(&kChannelNames[c - 1]),
                     8);
            port.computed(cell(4), "ppmPortServiceNameOrURI", T, RO, MIB_H_PPM_PORT, 63);
            port.add(cell(5), "ppmPortProtocolType", I, RO, 0, &g_channel_types[c - 1], 4);
            port.computed(cell(6), "ppmPortProtocolTargetPort", I, RO, MIB_H_PPM_PORT);
            port.add(cell(8), "ppmPortPrtChannelIndex", I, RO, 0, &g_numbers[c], 4);
        }
    }
    printer.done(SUB_PPM_PRINTER);
    port.done(SUB_PPM_PORT);
}

// The epson handler tells rows apart by arc count and first arc, not by name: five arcs starting
// with 3 are stored values, six starting with 30 answer 1. The local table is exactly full with
// its four rows.
void build_epson() {
    Builder local{g_epson_local, 4};
    local.computed("3.1.2.7.0", "epsonAddress1", SNMP_T_IPADDR, RW, MIB_H_EPSON)->size = 4;
    local.computed("3.1.2.8.0", "epsonAddress2", SNMP_T_IPADDR, RW, MIB_H_EPSON)->size = 4;
    local.computed("3.1.2.9.0", "epsonNumber", I, RW, MIB_H_EPSON);
    local.computed("30.1.1.2.1.1", "epsonPresent", I, RO, MIB_H_EPSON);
    local.done(SUB_EPSON_LOCAL);

    Builder forwarded{g_epson, 8};
    char dotted[24];
    // The handler puts k into the OID it asks the printer for, so row 1.1.1.3.1 is fetched as
    // 1.3.6.1.4.1.1248.1.2.2.1.1.1.3.1.
    for (int k = 1; k <= 4; ++k) {
        snprintf(dotted, sizeof dotted, "1.1.1.%d.1", k);
        forwarded.computed(dotted, "epsonStatus", T, RO, MIB_H_EPSON, 255);
    }
    forwarded.computed("2.1.1.2.1.1", "epsonInfo", T, RO, MIB_H_EPSON, 255);
    forwarded.done(SUB_EPSON);
}

// Tick times of the printer-side channel: when it came up and when it last served a request.
Ticks g_channel_up_since = 0;
Ticks g_channel_active_since = 0;

// The printer subset repeats the private rows of the groups the printer-side channel reads:
// general, TCP/IP, actions, Wi-Fi, SNTP and the job count; group 9 holds the channel's own
// up and idle times in seconds.
void build_subset() {
    uint32_t n = 0;
    // The rows are copied as they are now, so the private table has to be filled before this runs.
    // A later change to a private row's own fields does not reach the copy.
    MibVar* rows = mib_table_private(&n);
    uint32_t count = 0;
    // Keeps two places free for the channel's own rows: the last copy happens at count 157, which
    // leaves 158 used of 160.
    for (uint32_t i = 0; i < n && count + 2 < sizeof g_subset / sizeof g_subset[0]; ++i) {
        const MibVar& v = rows[i];
        uint8_t group = v.sub_length ? v.sub[0] : 0;
        bool scalar_group = group == 1 || group == 4 || group == 8 || group == 11 || group == 21;
        bool job_count = group == 22 && v.sub_length == 3 && v.sub[1] == 1;
        // The value pointer is copied, not what it points at, so both tables show the same live
        // value.
        if (scalar_group || job_count) g_subset[count++] = v;
    }
    // Builds in the free end of g_subset. Its done is not used, since that would sort and register
    // these two rows alone.
    Builder channel{g_subset + count, 2};
    channel.add("9.5.0", "hostPrintChannelUpTime", I, RO, MIB_H_TIME, &g_channel_up_since, 4);
    channel.add("9.6.0", "hostPrintChannelIdleTime", I, RO, MIB_H_TIME, &g_channel_active_since, 4);
    count += channel.count;
    mibvar_sort(g_subset, count);
    mib_subtree_fill(MIB_PRINTER_SUBSET, g_subset, count);
}

} // namespace

// Sets both times, so until the first request the idle time equals the up time.
void snmp_channel_started(Ticks now) {
    g_channel_up_since = now;
    g_channel_active_since = now;
}

void snmp_channel_active(Ticks now) {
    g_channel_active_since = now;
}

// Run this after the ports are known, because the Port Monitor tables are laid out once for the
// count found here.
void mib_vendor_tables_build() {
    for (int i = 0; i < 9; ++i)
        g_numbers[i] = i;
    // Limits the count to what the tables hold: 7 ports are shown as 5. With 0 the printer and
    // port tables are empty and only the general rows remain.
    int printers = ports_count();
    if (printers > PPM_PRINTERS) printers = PPM_PRINTERS;
    if (printers < 0) printers = 0;
    build_683();
    build_mrv();
    build_ppm(printers);
    build_epson();
    build_subset();
    // The agent starts before any printer channel has run.
    snmp_channel_started(0);
}
