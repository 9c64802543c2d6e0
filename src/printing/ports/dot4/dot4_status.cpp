// The status query of a session: the printer's alert table (group and code columns side by
// side) walked through the forwarded Printer MIB and turned into status bits.
#include <algorithm>

#include "printing/ports/dot4/dot4_session.h"

namespace {

constexpr uint8_t PRINTER_MIB = 2; // relative lead of 1.3.6.1.2.1.43
constexpr uint8_t ALERT_GROUP = 4; // prtAlertGroup
constexpr uint8_t ALERT_CODE = 7;  // prtAlertCode
// A printer's alert table is walked this far at most, whatever it answers.
constexpr int ALERTS_MAX = 64;

// The relative name of a column of prtAlertTable (1.3.6.1.2.1.43.18.1.1.column).
SnmpOid column_name(uint8_t column) {
    SnmpOid oid{};
    const uint8_t name[] = {PRINTER_MIB, 18, 1, 1, column};
    for (uint8_t sub : name)
        oid.content[oid.length++] = sub;
    return oid;
}

// A name below the column: the column's name followed by a row index.
bool in_column(const SnmpOid& oid, const SnmpOid& column) {
    return oid.length > column.length &&
           std::equal(column.content, column.content + column.length, oid.content);
}

} // namespace

int32_t dot4_alert_word(int32_t word, const Dot4Alert* alerts, int count, uint16_t* reported) {
    uint16_t found = 0;
    for (int i = 0; i < count; ++i)
        found |= alert_status_bits(alerts[i].code, alerts[i].group);
    return alert_walk_status(word, found, reported);
}

int dot4_alert_walk(Dot4Session* s, Dot4Alert* alerts, int max) {
    const SnmpOid group_column = column_name(ALERT_GROUP);
    const SnmpOid code_column = column_name(ALERT_CODE);
    SnmpOid group = group_column;
    SnmpOid code = code_column;
    int count = 0;
    while (count < max) {
        SnmpValue group_value, code_value;
        if (port_mib_get_next(&group, &group_value, s->port_index) != SNMP_NO_ERROR ||
            !in_column(group, group_column))
            break;
        if (port_mib_get_next(&code, &code_value, s->port_index) != SNMP_NO_ERROR ||
            !in_column(code, code_column))
            break;
        alerts[count].group = int32_t(group_value.integer);
        alerts[count].code = int32_t(code_value.integer);
        count += 1;
    }
    return count;
}

void dot4_status_query(Dot4Session* s) {
    Dot4Alert alerts[ALERTS_MAX];
    int count = dot4_alert_walk(s, alerts, ALERTS_MAX);
    for (int i = 0; i < count; ++i)
        s->status_detail = alerts[i].code;
    s->status_word = dot4_alert_word(s->status_word, alerts, count, &s->alert_bits);
}
