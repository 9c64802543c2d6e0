// Variable handlers: values that are computed on get or applied on set. Each variable names one
// by index; subsystems that own a value install its handler here.
#pragma once
#include <cstdint>

#include "snmp/mib.h"

// set 0: fill value from the variable; set 1: apply value. Returns an SNMP error status.
using MibHandler = int (*)(MibVar* var, SnmpValue* value, int set);

enum MibHandlerIndex : uint8_t {
    MIB_H_NONE = 0,
    MIB_H_TBD = 1,
    MIB_H_TIME = 2,
    MIB_H_ACTION = 3,
    MIB_H_AUTHEN_TRAPS = 4,
    MIB_H_SECRET = 5,
    MIB_H_SWITCH = 6,
    MIB_H_PORT_STATUS = 7,   // pprtError: the port's reported status word
    MIB_H_PORT_TEXT = 8,     // model, manufacturer and emulations of a port
    MIB_H_HOST_DEVICE = 9,   // Host Resources and Printer MIB rows of a port
    MIB_H_LANGUAGE = 10,     // printer language: number on the wire, name in the store
    MIB_H_PRINTER_PORT = 11, // a logical printer's port, 1-based on the wire
    MIB_H_COUNT = 48,
};

void mib_handler_register(uint8_t index, MibHandler handler);
MibHandler mib_handler(uint8_t index); // null: none installed
void mib_handlers_install_builtin();
void mib_port_handlers_install();
void mib_param_handlers_install();

// After-action code of the agent: 4 none, 2 restart, 3 reset to defaults.
extern int g_snmp_after_action;
