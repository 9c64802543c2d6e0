// Handler answers shared by the handler units.
#include "snmp/mib_answer.h"

#include <cstring>

#include "params/params.h"
#include "printing/ports/ports.h"

// Fills SnmpValue answers, turns the results of the parameter store into SNMP status codes and
// passes questions to a port's printer. A set's octets go through mib_store_value, which makes
// them a C string, and then mib_store, which maps the store's result. The two control calls check
// the port number first, clear the output and only then call the active port with its job handle.
int mib_put_integer(SnmpValue* value, uint8_t type, int32_t v) {
    value->type = type;
    value->integer = static_cast<uint32_t>(v);
    value->length = 4;
    return SNMP_NO_ERROR;
}

int mib_put_text(const MibVar* var, SnmpValue* value, const char* text) {
    size_t n = text ? strnlen(text, SNMP_VALUE_MAX) : 0;
    // A size of 0 sets no limit of its own, leaving SNMP_VALUE_MAX as the only one.
    if (var->size && n > var->size) n = var->size;
    value->type = SNMP_T_OCTETS;
    if (n) memcpy(value->bytes, text, n);
    value->length = static_cast<int16_t>(n);
    return SNMP_NO_ERROR;
}

int mib_store(const char* name, const char* text) {
    int r = params_set(name, text);
    if (r == 0) return SNMP_NO_ERROR;
    if (r == -1) return SNMP_GEN_ERR;
    // The store answers an unchanged value like a refused one.
    return params_accepts(name, text) ? SNMP_NO_ERROR : SNMP_BAD_VALUE;
}

int mib_store_value(const char* name, const SnmpValue* value) {
    if (value->type != SNMP_T_OCTETS && value->type != SNMP_T_RAW_OCTETS) return SNMP_BAD_VALUE;
    char text[SNMP_VALUE_MAX + 1];
    // A negative length counts as empty, so the store is given "".
    size_t n = value->length > 0 ? static_cast<size_t>(value->length) : 0;
    if (n >= sizeof text) return SNMP_GEN_ERR;
    memcpy(text, value->bytes, n);
    text[n] = '\0';
    return mib_store(name, text);
}

bool mib_port_exists(int port) {
    return port >= 0 && port < ports_count();
}

int mib_control_integer(int port, int code, int32_t* out) {
    if (!mib_port_exists(port)) return -1;
    *out = 0;
    return port_active(port)->control(port_job_handle(port), code, reinterpret_cast<intptr_t>(out));
}

int mib_control_text(int port, int code, char* text, size_t size) {
    if (!mib_port_exists(port) || size == 0) return -1;
    text[0] = '\0';
    // The control call has one integer argument for its output, so pointer and size travel
    // together in a struct.
    PortTextBuffer buffer{text, size};
    int result = port_active(port)->control(port_job_handle(port), code,
                                            reinterpret_cast<intptr_t>(&buffer));
    text[size - 1] = '\0';
    return result;
}
