// Variable handlers: values that are computed on get or applied on set. Each variable names one
// by index; subsystems that own a value install its handler here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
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
    MIB_H_PORT_STATUS = 7,      // pprtError: the port's reported status word
    MIB_H_PORT_TEXT = 8,        // model, manufacturer and emulations of a port
    MIB_H_HOST_DEVICE = 9,      // Host Resources and Printer MIB rows of a port
    MIB_H_LANGUAGE = 10,        // printer language: number on the wire, name in the store
    MIB_H_PRINTER_PORT = 11,    // a logical printer's port, 1-based on the wire
    MIB_H_JOB = 12,             // job table rows of the private subtree
    MIB_H_PRINTER_VALUE = 13,   // storage, console, input and output rows asked of the printer
    MIB_H_MARKER = 14,          // prtMarkerTable
    MIB_H_ALERT = 15,           // prtAlertTable from the status word
    MIB_H_INTERPRETER = 16,     // prtInterpreterTable
    MIB_H_WIFI = 17,            // wireless values of the Wi-Fi layer
    MIB_H_MAIL = 18,            // POP3 poll time and mail signature of the mail service
    MIB_H_CLOCK_TEXT = 19,      // local time as text
    MIB_H_SERVICE_INFO = 20,    // the service information text
    MIB_H_HOST_ADDRESS = 21,    // IpAddress view of a server name parameter
    MIB_H_BONJOUR_NAME = 22,    // the Bonjour name announced for a port
    MIB_H_IDENTITY = 23,        // print-server identity rows of enterprise 683
    MIB_H_IDENTITY_ACTION = 24, // restart, status page and reset rows of enterprise 683
    MIB_H_MRV_VALUE = 25,       // printer values of enterprise 9683
    MIB_H_PPM_PRINTER = 26,     // Port Monitor printer rows
    MIB_H_PPM_PORT = 27,        // Port Monitor port channel rows
    MIB_H_EPSON = 28,           // rows forwarded to an Epson printer, and their stored values
    MIB_H_HP_STATUS = 29,       // status display, current job and device ID of the HP status group
    MIB_H_HP_PASSWD = 30,       // whether a device password is set ("SET"/"NOT_SET"), never it
    MIB_H_HP_LINK = 31,         // link code of the network interface
    MIB_H_HP_CONFIG_CODE = 32,  // a fixed configuration code that takes any set
    MIB_H_HP_PORT_TEXT = 33,    // the status text of the request's printer port
    MIB_H_COUNT = 48,
};

void mib_handler_register(uint8_t index, MibHandler handler);
MibHandler mib_handler(uint8_t index); // null: none installed
void mib_handlers_install_builtin();
void mib_port_handlers_install();
void mib_param_handlers_install();
void mib_printer_handlers_install();
void mib_service_handlers_install();
void mib_vendor_handlers_install();
// Tables of the enterprise subtrees (683, 9683, Port Monitor, Epson) and the printer subset.
void mib_vendor_tables_build();
// Tables of the HP subtrees under 1.3.6.1.4.1.11.2, switched by hp_jetadmin.
void mib_hp_tables_build();
void mib_hp_handlers_install();

// hrPrinterDetectedErrorState's first octet for a status word (most significant bit first:
// lowPaper, noPaper, lowToner, noToner, doorOpen, jammed, offline, serviceRequested).
uint8_t mib_printer_error_state(uint16_t status);
constexpr int MIB_ALERT_KINDS = 8; // alert rows per printer, one per condition

// A printer language: {keyword, prtInterpreterLangFamily, description, feed and cross-feed
// addressability, default character sets in and out, two-way (3 yes, 4 no)}; -1 unknown.
struct MibLanguage {
    const char* keyword;
    int32_t family;
    const char* description;
    int32_t feed;
    int32_t cross_feed;
    int32_t charset_in;
    int32_t charset_out;
    int32_t two_way;
};
// Row of the first language whose keyword is a prefix of text; -1 when none.
int prt_lang_lookup(const char* text);

// ---- Values that other services lend the agent: sources the composition root adds; the first
// source added of a kind answers, and without one the rows answer as documented below ----

// The pages: the status page printed on a port and the service information text.
struct SnmpPageSource : Node {
    // Starts the status page on printer port `port` as a task of that name; false when it cannot.
    bool (*start_status_page)(int port, const char* task_name) = nullptr;
    // The service information text into text (at most size - 1 characters); returns its length.
    int (*service_info)(char* text, size_t size) = nullptr;
};
// Adds a source (kept by the caller for the process's life); false when one is added already.
bool snmp_page_source_add(SnmpPageSource* source);
// The first source added; null without one (no status page starts, the text is empty).
const SnmpPageSource* snmp_page_source();

// The Wi-Fi layer's values; a text without a reader answers "" (not available).
struct SnmpWifiSource : Node {
    int32_t (*level)() = nullptr;
    int32_t (*status)() = nullptr;
    const char* (*speed)() = nullptr;
    const char* (*manufacturer)() = nullptr;
    const char* (*current_name)() = nullptr;
    const char* (*serial)() = nullptr;
};
// Adds a source and shows the wireless rows; false when one is added already.
bool snmp_wifi_source_add(SnmpWifiSource* source);
// The first source added; null without one (the wireless rows are hidden).
const SnmpWifiSource* snmp_wifi_source();

// The mail service's values.
struct SnmpMailSource : Node {
    int32_t (*seconds_to_next_poll)() = nullptr; // 0 when the poll is due
    const char* (*signature)() = nullptr;        // the signature in use
    bool (*poll_now)() = nullptr;                // asks the mail task for a poll; false if none
};
// Adds a source; false when one is added already.
bool snmp_mail_source_add(SnmpMailSource* source);
// The first source added; null without one (no poll time, the stored signature, no poll).
const SnmpMailSource* snmp_mail_source();

// Forgets the sources of every kind and hides the wireless rows (tests).
void snmp_sources_clear();

// The status page on printer port `port` as a task of that name; false without a page source
// or when it did not start.
bool snmp_start_status_page(int port, const char* task_name);
// The action variable's "poll the mailbox now"; false without a running mail task.
bool snmp_mail_poll_now();

// Tick times the printer-side channel stamps: when it came up and when it last served a
// request (0: never); shown as seconds since then.
void snmp_channel_started(Ticks now);
void snmp_channel_active(Ticks now);

// After-action code of the agent: 4 none, 2 restart, 3 reset to defaults.
extern int g_snmp_after_action;
