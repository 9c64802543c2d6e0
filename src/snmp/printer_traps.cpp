// Traps of the printer on its trap channel: every length is checked against the bytes that came
// before anything is read or copied; the tables take the news, alerts go on to the trap
// destinations that want them, and alerts and counters to the printer-alert followers.
#include <cstring>
#include <memory>
#include <new>

#include "base/number_list.h"
#include "codecs/ber.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "printing/ports/printer_alerts.h"
#include "snmp/agent.h"
#include "snmp/printer_channel.h"

namespace {

// The enterprise of the printer's traps, 1.3.6.1.4.1.9157.4, as BER content.
constexpr uint8_t PRINTER_ENTERPRISE[] = {0x2B, 6, 1, 4, 1, 0xC7, 0x45, 4};
constexpr uint32_t GENERIC_ENTERPRISE_SPECIFIC = 6;
constexpr uint8_t TAG_SEQUENCE = 0x30;
constexpr uint16_t TRAP_PORT = 162;

uint16_t g_trap_port = TRAP_PORT;

// A bounded reader over received bytes.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;
    size_t left() const { return size_t(end - at); }
};

// Enters a TLV of the tag whose length fits what is left: `inner` spans its content and the
// cursor moves past it.
bool take(Cursor* c, uint8_t tag, Cursor* inner) {
    if (c->left() < 2 || c->at[0] != tag) return false;
    uint32_t length = 0;
    size_t n = ber_decode_length(c->at + 1, c->left() - 1, &length);
    if (n == 0 || length > c->left() - 1 - n) return false;
    inner->at = c->at + 1 + n;
    inner->end = inner->at + length;
    c->at = inner->end;
    return true;
}

bool take_null(Cursor* c) {
    Cursor inner;
    return take(c, SNMP_T_NULL, &inner) && inner.left() == 0;
}

bool take_integer(Cursor* c, uint32_t* value) {
    if (c->left() < 1 || c->at[0] != SNMP_T_INTEGER) return false;
    size_t n = ber_decode_integer(c->at, c->left(), value, nullptr);
    if (n == 0 || n > c->left()) return false;
    c->at += n;
    return true;
}

// The last two sub-identifiers of a name: column and row.
bool column_and_row(const Cursor& name, uint32_t* column, uint32_t* row) {
    const uint8_t* cursor = name.at;
    uint32_t previous = 0;
    uint32_t last = 0;
    int count = 0;
    while (cursor < name.end) {
        previous = last;
        if (!ber_next_subid(&cursor, name.end, &last)) return false;
        ++count;
    }
    if (count < 2) return false;
    *column = previous;
    *row = last;
    return true;
}

void update_alert(PrtchanAlert* a, uint32_t column, const SnmpValue& v) {
    switch (column) {
    case 1:
        a->code = static_cast<int32_t>(v.integer);
        break;
    case 2:
        a->present = v.integer ? 1 : 0;
        a->present_known = 1;
        break;
    case 3:
        a->enabled = v.integer ? 1 : 0;
        break;
    case 4:
        a->text = prtchan_text(v);
        break;
    case 5:
        a->value = static_cast<int32_t>(v.integer);
        break;
    case 6:
        a->text2 = prtchan_text(v);
        break;
    default:
        break;
    }
}

void update_counter(PrtchanCounter* c, uint32_t column, const SnmpValue& v) {
    switch (column) {
    case 1:
        c->index = static_cast<int32_t>(v.integer);
        break;
    case 2:
        c->value = v.integer;
        break;
    case 3:
        c->enabled = v.integer ? 1 : 0;
        break;
    case 4:
        c->name = prtchan_text(v);
        break;
    case 5:
        c->unit = prtchan_text(v);
        break;
    case 6:
        c->subject = prtchan_text(v);
        break;
    default:
        break;
    }
}

// Every varbind well formed; the news taken into the table of the trap's kind. *row is the
// last row named (-1 for none that has an entry).
bool take_varbinds(int port, uint32_t specific, Cursor list, int32_t* row_named) {
    *row_named = -1;
    while (list.left() > 0) {
        Cursor varbind;
        Cursor name;
        if (!take(&list, TAG_SEQUENCE, &varbind) || !take(&varbind, SNMP_T_OID, &name))
            return false;
        SnmpValue value;
        size_t n = varbind.left() ? ber_decode_value(varbind.at, varbind.left(), &value) : 0;
        if (n == 0 || n != varbind.left()) return false;
        uint32_t column = 0;
        uint32_t row = 0;
        if (!column_and_row(name, &column, &row)) return false;
        bool alert = specific == PRTCHAN_TRAP_ALERT;
        int limit = alert ? PRTCHAN_ALERTS : PRTCHAN_COUNTERS;
        if (row >= uint32_t(limit)) continue; // no entry for it
        if (alert)
            update_alert(prtchan_alert(port, int(row)), column, value);
        else
            update_counter(prtchan_counter(port, int(row)), column, value);
        *row_named = int32_t(row);
    }
    return true;
}

// The alert as a Trap-PDU of enterprise 9157 to each destination whose list has the code.
void forward_alert(int port, int code, const Cursor& list) {
    const NfParams& nf = g_params.nf[port];
    // A message of its own: resolving a destination's name may let another port's task run.
    std::unique_ptr<SnmpMessage> message(new (std::nothrow) SnmpMessage);
    if (!message || list.left() > sizeof message->varbinds) return;
    for (int k = 1; k <= 2; ++k) {
        if (!in_number_list(k == 1 ? nf.trap_list1 : nf.trap_list2, code)) continue;
        message->community[0] = '\0';
        message->generic_trap = GENERIC_ENTERPRISE_SPECIFIC;
        message->specific_trap = PRTCHAN_TRAP_ALERT;
        memcpy(message->varbinds, list.at, list.left());
        message->varbinds_length = list.left();
        snmp_send_trap_once(message.get(), k, g_trap_port);
    }
}

// The alert as it now stands, with the port's present alerts, to the followers.
void report_alert(int port, int code) {
    const PrtchanAlert* alert = prtchan_alert(port, code);
    PrinterAlertReport report;
    report.port = port;
    report.code = code;
    report.present = alert->present != 0;
    report.text = alert->text.c_str();
    report.subject = alert->text2.c_str();
    for (int c = 0; c < PRTCHAN_ALERTS; ++c) {
        const PrtchanAlert* a = prtchan_alert(port, c);
        if (a->code == c && a->present) report.present_texts[c] = a->text.c_str();
    }
    printer_alert_report(report);
}

void report_counter(int port, int index) {
    const PrtchanCounter* counter = prtchan_counter(port, index);
    PrinterCounterReport report;
    report.port = port;
    report.index = index;
    report.value = counter->value;
    report.name = counter->name.c_str();
    report.unit = counter->unit.c_str();
    report.subject = counter->subject.c_str();
    printer_counter_report(report);
}

} // namespace

void prtchan_set_trap_port(uint16_t port) {
    g_trap_port = port;
}

int prtchan_trap_receive(int port, const uint8_t* bytes, size_t length) {
    if (port < 0 || port >= PORT_COUNT || !bytes) return 0;
    Cursor whole{bytes, bytes + length};
    Cursor pdu;
    Cursor enterprise;
    if (!take(&whole, SNMP_PDU_TRAP, &pdu) || !take(&pdu, SNMP_T_OID, &enterprise)) return 0;
    if (enterprise.left() != sizeof PRINTER_ENTERPRISE ||
        memcmp(enterprise.at, PRINTER_ENTERPRISE, sizeof PRINTER_ENTERPRISE) != 0)
        return 0;
    uint32_t generic = 0;
    uint32_t specific = 0;
    Cursor list;
    if (!take_null(&pdu) || !take_integer(&pdu, &generic) || !take_integer(&pdu, &specific) ||
        !take_null(&pdu) || !take(&pdu, TAG_SEQUENCE, &list) || pdu.left() != 0)
        return 0;
    if (generic != GENERIC_ENTERPRISE_SPECIFIC ||
        (specific != PRTCHAN_TRAP_ALERT && specific != PRTCHAN_TRAP_COUNTER))
        return 0;
    int32_t row = -1;
    if (!take_varbinds(port, specific, list, &row)) return 0;
    if (row < 0) return 1; // nothing the tables keep
    if (specific == PRTCHAN_TRAP_ALERT) {
        forward_alert(port, row, list);
        report_alert(port, row);
    } else {
        report_counter(port, row);
    }
    return 1;
}
