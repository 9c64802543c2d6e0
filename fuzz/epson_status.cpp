// Fuzzes what the Epson status reader takes from a printer: the bytes arrive in chunks of the
// sizes the input gives and are collected as a BDC or an EJL reply in the reader's buffer; the
// status text then feeds the SNMP answers (status numbers, Host Resources rows, alert table),
// asked with an identifier from the input. A reply is always inside what arrived, and every
// answer fits its value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "printing/status/epson_status.h"

namespace {

std::vector<uint8_t> g_status; // what the port's control code 5 answers

struct FuzzPort : PeripheralIO {};

const PortOps& fuzz_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            if (code != PCTL_EPSON_QUERY) return pio_base_control(p, handle, code, arg);
            auto* out = reinterpret_cast<Buffer*>(arg);
            size_t n = g_status.size() < size_t(out->size) ? g_status.size() : size_t(out->size);
            if (n) memcpy(out->data, g_status.data(), n);
            out->length = intptr_t(n);
            return n ? 0 : -1;
        };
        return o;
    }();
    return ops;
}

void collect(int32_t mode, FuzzedDataProvider& fdp) {
    uint8_t buf[EPSON_REPLY_SIZE];
    size_t have = 0;
    for (int rounds = 0; rounds < 64 && fdp.remaining_bytes() > 0; ++rounds) {
        size_t room = EPSON_REPLY_SIZE - have;
        std::vector<uint8_t> chunk =
            fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, room));
        if (!chunk.empty()) memcpy(buf + have, chunk.data(), chunk.size());
        have += chunk.size();
        size_t start = 0;
        size_t length = epson_reply_scan(mode, buf, &have, &start);
        if (have > EPSON_REPLY_SIZE) __builtin_trap();
        if (length && start + length > have) __builtin_trap();
        if (length && mode == EPSON_MODE_BDC && memcmp(buf + start, "@BDC ST2", 8) != 0)
            __builtin_trap();
        if (length) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzPort* port = [] {
        auto* p = new FuzzPort();
        pio_construct(p, 0, 0, "fuzz");
        p->ops = &fuzz_ops();
        port_set_active(0, p);
        return p;
    }();
    (void)port;
    FuzzedDataProvider fdp(data, size);
    int32_t mode = fdp.ConsumeBool() ? EPSON_MODE_BDC : EPSON_MODE_EJL;
    g_status = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 600));
    SnmpOid oid;
    std::vector<uint8_t> name =
        fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, SNMP_OID_MAX));
    if (!name.empty()) memcpy(oid.content, name.data(), name.size());
    oid.length = uint8_t(name.size());
    SnmpValue value;
    if (epson_status_parse(&oid, &value, 0) == SNMP_NO_ERROR &&
        (value.length < 0 || size_t(value.length) > SNMP_VALUE_MAX))
        __builtin_trap();
    collect(mode, fdp);
    return 0;
}
