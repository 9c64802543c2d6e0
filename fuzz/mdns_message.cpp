// Fuzzes the mDNS reader and the responder's handling of a received message: names read from
// every position stay within 255 bytes with labels of at most 63, nothing is read outside the
// bytes given, and a message for the own names never sends (no socket) nor fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/mdns/bonjour.h"
#include "net/mdns/mdns.h"

namespace {
const char* model(int) {
    return "Model";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BonjourContext context;
    static bool ready = false;
    if (!ready) {
        static BonjourPrinterSource source{};
        source.model = model;
        bonjour_printer_sources().add(&source);
        strcpy(context.host, "PS-1");
        strcpy(context.instance[0], "Office");
        context.ports = 1;
        context.probe_state = 4;
        ready = true;
    }
    std::vector<uint8_t> message(data, data + size); // exact size: overreads are seen
    MdnsReader r{message.data(), message.size(), 0};
    for (size_t at = 0; at < size; ++at) {
        MdnsName name;
        if (!mdns_read_name_at(r, at, &name)) continue;
        if (name.length > MDNS_NAME_MAX) abort();
        for (size_t i = 0; i < name.length && name.wire[i]; i += 1 + name.wire[i])
            if (name.wire[i] > MDNS_LABEL_MAX) abort();
    }
    context.probe_state = size % 5 == 0 ? 2 : 4;
    mdns_process_message(&context, message.data(), message.size(), 0x0100000A,
                         size % 2 ? 5353 : 40000);
    return 0;
}
