// Handlers of the values that come from the printer ports: the status word (pprtError), the
// port texts, and the Host Resources device and printer rows computed from the status word.
#include <cstdio>
#include <cstring>

#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "snmp/mib_handlers.h"

namespace {

// The row's instance (last sub-identifier) as a port index; -1 when no such port.
int port_of(const MibVar* var) {
    if (var->sub_length == 0) return -1;
    int port = var->sub[var->sub_length - 1] - 1;
    return port >= 0 && port < ports_count() ? port : -1;
}

// The table column of a row "... column.instance".
int column_of(const MibVar* var) {
    return var->sub_length >= 2 ? var->sub[var->sub_length - 2] : 0;
}

int put_integer(SnmpValue* value, uint8_t type, uint32_t v) {
    value->type = type;
    value->integer = v;
    value->length = 4;
    return SNMP_NO_ERROR;
}

int put_text(MibVar* var, SnmpValue* value, const char* text) {
    size_t n = text ? strnlen(text, SNMP_VALUE_MAX) : 0;
    if (var->size && n > var->size) n = var->size;
    value->type = SNMP_T_OCTETS;
    if (n) memcpy(value->bytes, text, n);
    value->length = static_cast<int16_t>(n);
    return SNMP_NO_ERROR;
}

// The status word the status poll last reported for the port.
int port_status(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = port_of(var);
    if (port < 0) return SNMP_NO_SUCH_NAME;
    return put_integer(value, SNMP_T_INTEGER, port_claim(port)->reported_status);
}

// Private port texts by column: 15 model, 16 manufacturer, 17 emulations.
int port_text(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = port_of(var);
    if (port < 0) return SNMP_NO_SUCH_NAME;
    switch (column_of(var)) {
    case 15:
        return put_text(var, value, port_model(port));
    case 16:
        return put_text(var, value, port_manufacturer(port));
    default:
        return put_text(var, value, port_command_set(port));
    }
}

constexpr uint16_t PST_NO_PAPER_TRAY = 0x1000; // the printer reports no paper at all

// hrPrinterDetectedErrorState, first octet, most significant bit first.
uint8_t error_state(uint16_t s) {
    uint8_t bits = 0;
    if (s & PST_INPUT_LOW) bits |= 0x80;                         // lowPaper
    if (s & (PST_PAPER_EMPTY | PST_NO_PAPER_TRAY)) bits |= 0x40; // noPaper
    if (s & PST_TONER_LOW) bits |= 0x20;                         // lowToner
    if (s & PST_TONER_EMPTY) bits |= 0x10;                       // noToner
    if (s & PST_COVER_OPEN) bits |= 0x08;                        // doorOpen
    if (s & PST_PAPER_JAM) bits |= 0x04;                         // jammed
    if (s & (PST_OFFLINE | PST_NO_SELECT)) bits |= 0x02;         // offline
    if (s & PST_SERVICE_CALL) bits |= 0x01;                      // serviceRequested
    return bits;
}

uint32_t printer_status(int port, uint16_t s) {
    uint8_t e = error_state(s);
    if (e & 0x5C) return 1; // noPaper, noToner, doorOpen or jammed
    if (e == 0x02) return s & PST_WARMING_UP ? 5 : 1;
    if (s & PST_WARMING_UP) return 5;
    return port_claim(port)->owner >= 0 ? 4 : 3;
}

uint32_t device_status(uint16_t s) {
    uint8_t e = error_state(s);
    if ((e & 0x5C) || e == 0x02) return 5;
    return s ? 3 : 2;
}

// Host Resources device and printer rows by name.
int host_device(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = port_of(var);
    if (port < 0 || !var->name) return SNMP_NO_SUCH_NAME;
    uint16_t s = port_status_word(port);
    if (strcmp(var->name, "hrDeviceDescr") == 0) {
        char text[160];
        snprintf(text, sizeof text, "%s %s", port_manufacturer(port), port_model(port));
        return put_text(var, value, text);
    }
    if (strcmp(var->name, "hrDeviceStatus") == 0)
        return put_integer(value, SNMP_T_INTEGER, device_status(s));
    if (strcmp(var->name, "hrPrinterStatus") == 0)
        return put_integer(value, SNMP_T_INTEGER, printer_status(port, s));
    if (strcmp(var->name, "hrPrinterDetectedErrorState") == 0) {
        value->type = SNMP_T_OCTETS;
        value->bytes[0] = error_state(s);
        value->bytes[1] = 0;
        value->length = 2;
        return SNMP_NO_ERROR;
    }
    if (strcmp(var->name, "prtGeneralPrinterName") == 0)
        return put_text(var, value, port_model(port));
    if (strcmp(var->name, "prtGeneralSerialNumber") == 0)
        return put_text(var, value, port_serial_number(port));
    return put_integer(value, SNMP_T_COUNTER, 0); // hrDeviceErrors
}

} // namespace

uint8_t mib_printer_error_state(uint16_t status) {
    return error_state(status);
}

void mib_port_handlers_install() {
    mib_handler_register(MIB_H_PORT_STATUS, port_status);
    mib_handler_register(MIB_H_PORT_TEXT, port_text);
    mib_handler_register(MIB_H_HOST_DEVICE, host_device);
}
