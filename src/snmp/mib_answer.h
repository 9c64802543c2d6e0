// Handler answers: integers and texts written into an SnmpValue, and values asked of a port's
// printer through the port's control call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "snmp/mib.h"

int mib_put_integer(SnmpValue* value, uint8_t type, int32_t v);
// The text cut to the variable's size and to SNMP_VALUE_MAX.
int mib_put_text(const MibVar* var, SnmpValue* value, const char* text);
// Stores a set's text through the parameter store: noError when stored or unchanged, badValue
// when the store refuses the value, genErr when it cannot write.
int mib_store(const char* name, const char* text);
// As mib_store with the text of an OCTET STRING set value; badValue for other value types.
int mib_store_value(const char* name, const SnmpValue* value);
bool mib_port_exists(int port);
// 0 with the printer's integer answer; non-zero when the port cannot tell.
int mib_control_integer(int port, int code, int32_t* out);
// The printer's text answer, always NUL-terminated; non-zero when the port cannot tell.
int mib_control_text(int port, int code, char* text, size_t size);
