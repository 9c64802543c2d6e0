// What the VASK card port takes from its printer: an SNMP value (as the SNMP channel's answer
// decodes it) as the device ID and as the detected error state.
#include <cstring>
#include <new>

#include "codecs/ber.h"
#include "printing/ports/vask/vask_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VaskPort* port = [] {
        auto* v = new (port_alloc(sizeof(VaskPort))) VaskPort();
        pio_construct(v, 0, 0, "vask");
        return v;
    }();
    SnmpValue value;
    if (ber_decode_value(data, size, &value) == 0) {
        // The bytes as they stand, as a string the channel might have carried.
        value.type = SNMP_T_OCTETS;
        value.length = int16_t(size < SNMP_VALUE_MAX ? size : SNMP_VALUE_MAX);
        memcpy(value.bytes, data, size_t(value.length));
    }
    vask_take_device_id(port, value);
    if (strlen(port->raw_id) != port->raw_id_len || port->raw_id_len > VASK_ID_MAX)
        __builtin_trap();
    int32_t word = vask_status_of(value);
    if (word & ~0xC4BF) __builtin_trap(); // only the bits the error state maps to
    return 0;
}
