// Fuzzes the agent's message path with a datagram as a manager sends it: message header,
// community and its suffix, PDU and varbinds, through the registry to the response.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "params/params.h"
#include "snmp/agent.h"
#include "snmp/mib.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool prepared() {
    params_defaults();
    snmp_init();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = prepared();
    (void)ready;
    // An exact-size copy: any read past the datagram is caught by the sanitizer.
    std::vector<uint8_t> datagram(data, data + size);
    static SnmpMessage message;
    message.data = datagram.data();
    message.length = datagram.size();
    message.transport = SNMP_TRANSPORT_UDP;
    message.socket = nullptr;
    snmp_handle_message(&message);
    check(message.encoded_length <= sizeof message.encoded);
    return 0;
}
