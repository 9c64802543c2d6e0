// The printer-side SNMP channel of IEEE 1284.4 printers with the ZELO services: task "ZELO
// SNMPD" answers the SNMP requests the printer sends on its request channel, task "zelo_trapd"
// takes the printer's traps, keeps the alert and counter tables of the port, forwards alerts as
// SNMP traps and reports alerts and counters to their followers (the mail recipients).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/ber.h"
#include "kernel/kernel.h"
#include "printing/ports/printer_alerts.h"

struct PeripheralIO;
struct SnmpMessage;

constexpr int PRTCHAN_ALERTS = PRINTER_ALERT_CODES; // alert codes 0 to 63
constexpr int PRTCHAN_COUNTERS = PRINTER_COUNTERS;  // counters 0 to 3
constexpr size_t PRTCHAN_BUFFER = 2048;
constexpr int PRTCHAN_REQUEST_CHANNEL = 138;
constexpr int PRTCHAN_TRAP_CHANNEL = 139;
constexpr int PRTCHAN_TASK_STACK = 2048;

// One alert of a printer's alert table; in use when its code equals its index.
struct PrtchanAlert {
    int32_t code = -1;
    uint8_t present = 0;
    uint8_t present_known = 0; // the printer told the present flag
    uint8_t enabled = 0;       // wanted by a trap destination or a follower of the port
    std::string text;
    int32_t value = 0; // the alert's severity (3: an error)
    std::string text2; // when set, the subject of the alert's mails
};

// One counter of a printer's counter table; in use when its index equals its slot.
struct PrtchanCounter {
    int32_t index = -1;
    uint32_t value = 0;
    uint8_t enabled = 0; // a follower of the port wants it
    std::string name;
    std::string unit;
    std::string subject;
};

// Entry `code` of port `port`'s alert table, counter `index` of its counter table; null outside.
PrtchanAlert* prtchan_alert(int port, int code);
PrtchanCounter* prtchan_counter(int port, int index);
// The text of a value from the printer: an OCTET STRING's bytes up to a NUL, "" for others.
std::string prtchan_text(const SnmpValue& value);
// Every entry of every port back to not in use (tests, and the texts' storage given back).
void prtchan_tables_clear();

// ---- Tasks ---------------------------------------------------------------------------------

// From the network bring-up: tasks "zelo_trapd" and "ZELO SNMPD" for every printer port with
// `_1284_4` on (once per port; each task starts its own successor while the port keeps it).
void snmp_start_printer_tasks();
void prtchan_snmpd_task(intptr_t port, intptr_t unused);
void prtchan_trapd_task(intptr_t port, intptr_t unused);
// Ids of a port's two tasks as last started, -1 for none.
int prtchan_snmpd_task_id(int port);
int prtchan_trapd_task_id(int port);
// Forgets the tasks started (tests: after a kernel reset).
void prtchan_tasks_forget();

// One request PDU of the printer's request channel through the agent: 1 with the
// GetResponse-PDU in out (*length its bytes), 0 when nothing is to be answered.
int prtchan_answer(int port, const uint8_t* request, size_t length, SnmpMessage* message,
                   uint8_t* out, size_t capacity, size_t* out_length);

// ---- Tables and traps ------------------------------------------------------------------------

// Fill the port's alert / counter table from the printer's own tables (through the port) and
// tell the printer which alerts and counters are wanted.
void prtchan_load_alerts(int port);
void prtchan_load_counters(int port);

// Kinds of printer trap.
constexpr uint32_t PRTCHAN_TRAP_ALERT = 3;
constexpr uint32_t PRTCHAN_TRAP_COUNTER = 4;

// One trap message of the printer (a bare Trap-PDU, checked against the bytes given): updates
// the tables, forwards an alert to the trap destinations that want it and reports the alert or
// counter to the printer-alert followers.
// 1 when the trap was taken, 0 when it was ignored.
int prtchan_trap_receive(int port, const uint8_t* message, size_t length);
// The UDP port forwarded traps go to (162; tests point it elsewhere).
void prtchan_set_trap_port(uint16_t port);

// ---- Status page ----------------------------------------------------------------------------

// The port's active alerts as HTML lines for the status page (red for severity 3), the
// descriptions escaped; an alert whose present flag is not known yet is asked for at the
// printer first. The length written (0: none active), or -1 for a port outside the table.
constexpr int PRTCHAN_SEVERITY_ERROR = 3;
int prtchan_alert_lines(int port, char* buffer, size_t capacity);
// The description of alert `code` of the port's table while the code is in use; null when it
// is not (the configuration pages offer the alerts in use).
const char* prtchan_alert_text(int port, int code);
// The name of counter `index` of the port's table while the counter is in use; null when it is
// not (the mail notification pages offer the counters in use).
const char* prtchan_counter_text(int port, int index);
