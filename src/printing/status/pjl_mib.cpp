// The PJL session's answers to get-next on four objects of the edition customer's enterprise
// subtree: the media type and paper of each input tray, and the media types with their weights.
// Indices below each object: the printer port (1 to 8) and the row.
#include <cstring>

#include "printing/status/pjl.h"

namespace {

// 1.3.6.1.4.1.9683.43 and the four objects below it.
constexpr uint8_t PREFIX[] = {0x2b, 6, 1, 4, 1, 0xcb, 0x53, 0x2b};
constexpr size_t OBJECT_LENGTH = sizeof PREFIX + 4;
constexpr uint8_t OBJECTS[][4] = {{8, 1, 1, 4}, {8, 1, 1, 6}, {21, 1, 1, 2}, {21, 1, 1, 3}};
constexpr int NOT_ANSWERED = -1;
constexpr int PORTS = 8;
constexpr size_t ITEM_SIZE = PJL_TEXT_SIZE;

// Index (from 0) of an item of an enumeration text, -1 when absent.
int32_t index_in(const char* enumeration, int count, const char* item, int row_shift) {
    char cell[ITEM_SIZE];
    for (int i = 0; i < count; ++i)
        if (pjl_table_cell(enumeration, i + row_shift, -1, cell, sizeof cell) >= 0 &&
            strcmp(cell, item) == 0)
            return i;
    return -1;
}

// Index of a media type name in the "MEDIATYPE=" enumeration of the variables.
int32_t media_index(PJL_Parser* s, const char* name) {
    char type[ITEM_SIZE];
    for (int n = 1; n <= s->media_type_count; ++n)
        if (pjl_media_type(s, n, type, sizeof type) > 0 && strcmp(type, name) == 0) return n - 1;
    return -1;
}

int put_integer(SnmpValue* value, int32_t v) {
    value->type = SNMP_T_INTEGER;
    value->integer = static_cast<uint32_t>(v);
    value->length = 4;
    return SNMP_NO_ERROR;
}

int put_octets(SnmpValue* value, const char* text) {
    size_t n = strnlen(text, SNMP_VALUE_MAX);
    value->type = SNMP_T_OCTETS;
    memcpy(value->bytes, text, n);
    value->length = static_cast<int16_t>(n);
    return SNMP_NO_ERROR;
}

int32_t weight_code(const char* weight) {
    if (strncmp(weight, "HEAVY", 5) == 0) return 1;
    if (strncmp(weight, "LIGHT", 5) == 0) return 2;
    if (strncmp(weight, "EXHEAVY", 7) == 0) return 3;
    return 0;
}

// The value of object k for a row of a session; NOT_ANSWERED when the row has none.
int object_value(PJL_Parser* s, int k, int row, SnmpValue* value) {
    char cell[ITEM_SIZE];
    switch (k) {
    case 0: {
        if (row > s->in_tray_count ||
            pjl_table_cell(s->in_tray_status, row - 1, 2, cell, sizeof cell) < 0)
            return NOT_ANSWERED;
        int32_t index = media_index(s, cell);
        return index < 0 ? NOT_ANSWERED : put_integer(value, index);
    }
    case 1: {
        if (row < 1 || row > s->in_tray_count ||
            pjl_table_cell(s->in_tray_status, row - 1, 1, cell, sizeof cell) < 0)
            return NOT_ANSWERED;
        // Item n of the paper list is read at row n - 1 of its text.
        int32_t index = index_in(s->papers, s->paper_count, cell, 0);
        return index < 0 ? NOT_ANSWERED : put_integer(value, index);
    }
    case 2:
        if (row > s->media_type_count) return NOT_ANSWERED;
        pjl_media_type(s, row + 1, cell, sizeof cell);
        return put_octets(value, cell);
    default:
        if (row > s->media_type_count || pjl_media_weight(s, row + 1, cell, sizeof cell) == 0)
            return NOT_ANSWERED;
        return put_integer(value, weight_code(cell));
    }
}

} // namespace

int pjl_mib_get_next(SnmpOid* oid, SnmpValue* value) {
    if (oid->length < OBJECT_LENGTH || memcmp(oid->content, PREFIX, sizeof PREFIX) != 0)
        return NOT_ANSWERED;
    int k = 0;
    while (k < 4 && memcmp(oid->content + sizeof PREFIX, OBJECTS[k], 4) != 0)
        ++k;
    if (k == 4) return NOT_ANSWERED;
    int port = 1;
    int row = 1;
    if (oid->length >= OBJECT_LENGTH + 1) port = oid->content[OBJECT_LENGTH];
    if (oid->length >= OBJECT_LENGTH + 2) row = oid->content[OBJECT_LENGTH + 1] + 1;
    if (port < 1 || port > PORTS) return SNMP_NO_SUCH_NAME;
    PJL_Parser* s = port_active(port - 1)->pjl;
    if (!s || s->detached || row > 127) return NOT_ANSWERED;
    if (object_value(s, k, row, value) == NOT_ANSWERED) return NOT_ANSWERED;
    oid->content[OBJECT_LENGTH] = static_cast<uint8_t>(port);
    oid->content[OBJECT_LENGTH + 1] = static_cast<uint8_t>(row);
    oid->length = static_cast<uint8_t>(OBJECT_LENGTH + 2);
    return SNMP_NO_ERROR;
}
