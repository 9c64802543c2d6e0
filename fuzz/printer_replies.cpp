// Fuzzes the printer's answers to forwarded SNMP requests as they come back on a printer
// channel: the compact MIB channel replies of an IEEE 1284.4 session (port_mib_get,
// get-next and set) and bare SNMP response PDUs (snmp_pdu_request). The port is scripted:
// each read hands out bytes of the queued replies. Whatever the printer says, the name and
// value stay within their records and the MIB lock is given back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "kernel/kernel.h"
#include "printing/ports/ports_internal.h"
#include "codecs/ber.h"

namespace {

constexpr int kHandle = 0x8103;
constexpr int32_t kBrandHp = 1; // the compact MIB channel is spoken by HP printers

struct ScriptedPrinter : PeripheralIO {
    std::deque<std::string> replies;
    size_t read_limit = 0; // 0: a read takes what it asks for
    bool answer_request_id = false;
    int writes = 0;
};

ScriptedPrinter* scripted(PeripheralIO* p) {
    return static_cast<ScriptedPrinter*>(p);
}

// A bare response PDU "A2 len 02 01 id ..." gets the id of the request just written, so that
// the replies reach the decoding behind the id check.
void answer_ids(ScriptedPrinter* s, uint8_t id) {
    for (std::string& r : s->replies)
        if (r.size() >= 5 && uint8_t(r[0]) == SNMP_PDU_RESPONSE && r[2] == 0x02 && r[3] == 0x01)
            r[4] = char(id);
}

const PortOps& scripted_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.open = [](PeripheralIO*, int, intptr_t) { return kHandle; };
        o.close = [](PeripheralIO*, int) {};
        o.write = [](PeripheralIO* p, int handle, Buffer* record, Ticks) {
            if (handle != kHandle || record->length < 1) __builtin_trap();
            ScriptedPrinter* s = scripted(p);
            s->writes += 1;
            if (s->answer_request_id && record->length > 4) answer_ids(s, record->data[4]);
            port_release_buffer(p->port_index, record); // a taken record is the port's
            return 1;
        };
        o.read = [](PeripheralIO* p, int handle, void* buf, size_t n, Ticks) {
            if (handle != kHandle) __builtin_trap();
            ScriptedPrinter* s = scripted(p);
            if (s->replies.empty()) return 0;
            std::string& front = s->replies.front();
            size_t k = std::min({n, front.size(), s->read_limit ? s->read_limit : n});
            memcpy(buf, front.data(), k);
            front.erase(0, k);
            if (front.empty()) s->replies.pop_front();
            return int(k);
        };
        o.answers_mib = [](PeripheralIO*) { return 0; };
        return o;
    }();
    return ops;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    FuzzedDataProvider in(data, size);
    task_kernel_reset();
    port_tables_init();
    *port_mib_lock() = TaskLock{};

    ScriptedPrinter printer;
    pio_construct(&printer, 0, 0, "scripted");
    printer.ops = &scripted_ops();
    printer.kind = PORT_KIND_DOT4;
    printer.brand = kBrandHp;
    printer.connected = 1;
    port_set_active(0, &printer);

    int op = in.ConsumeIntegralInRange<int>(0, 5);
    printer.answer_request_id = in.ConsumeBool();
    printer.read_limit = in.ConsumeIntegralInRange<size_t>(0, 16);
    SnmpOid oid;
    std::string name = in.ConsumeRandomLengthString(SNMP_OID_MAX);
    oid.length = uint8_t(name.size());
    memcpy(oid.content, name.data(), name.size());
    SnmpValue value;
    value.type = in.ConsumeIntegral<uint8_t>();
    std::string bytes = in.ConsumeRandomLengthString(SNMP_VALUE_MAX);
    value.length = int16_t(bytes.size());
    memcpy(value.bytes, bytes.data(), bytes.size());
    while (in.remaining_bytes() > 0)
        printer.replies.push_back(in.ConsumeRandomLengthString(2100));

    switch (op) {
    case 0:
        port_mib_get(&oid, &value, 0);
        break;
    case 1:
        port_mib_get_next(&oid, &value, 0);
        break;
    case 2:
        port_mib_set(&oid, &value, 0);
        break;
    default: {
        static const int kPdu[] = {SNMP_PDU_GET, SNMP_PDU_GET_NEXT, SNMP_PDU_SET};
        snmp_pdu_request(&printer, kHandle, kPdu[op - 3], &oid, &value);
        break;
    }
    }
    check(oid.length <= SNMP_OID_MAX);
    check(value.length >= 0 && size_t(value.length) <= SNMP_VALUE_MAX);
    check(port_mib_lock()->count == 0);
    port_tables_init();
    return 0;
}
