// Fuzzes the IEEE 1284.4 packet reader: the codec's stream reader and the session's receive
// dispatcher, which takes packets from the physical port's receive ring. The printer's bytes
// come in chunks; whatever they say, lengths stay within what arrived, the packet pool gets
// every record back, and an ended session stays ended.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fake_peer.h"
#include "printing/ports/dot4/dot4_session.h"
#include "printing/ports/dot4/dot4_pool_count.h"

namespace {

// The physical port: takes every packet the session writes and drops it.
const PortOps& link_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.ready = [](PeripheralIO*, int, intptr_t) { return 1; };
        o.enqueue = [](PeripheralIO*, Buffer* rec) {
            buffer_release(rec);
            return 1;
        };
        return o;
    }();
    return ops;
}

void check_reader(const std::vector<std::string>& chunks) {
    Dot4Reader reader;
    std::string packet;
    for (const std::string& c : chunks) {
        reader.feed(reinterpret_cast<const uint8_t*>(c.data()), c.size());
        while (reader.next(&packet)) {
            Dot4View v;
            if (dot4_view(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &v) ||
                v.payload_length + DOT4_HEADER_SIZE != packet.size())
                __builtin_trap();
        }
        if (reader.error()) reader.reset();
    }
}

// A connected session with its transaction channel, a print channel (sockets 2/2) and an
// unowned channel (7/7) with a receive buffer each.
Dot4Session* make_session(PeripheralIO* link) {
    auto* s = static_cast<Dot4Session*>(dot4_session_new(DOT4_PLAIN, link));
    s->physical = s->lower = link;
    s->handle = PORT_READ | PORT_WRITE;
    s->connected = 1;
    s->txn = dot4_channel_alloc(s);
    for (int socket : {2, 7}) {
        Dot4Channel* c = dot4_channel_alloc(s);
        c->primary = c->secondary = socket;
        c->p2h = 256;
        dot4_channel_buffers(c, 1);
        if (socket == 2) s->print = c;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> chunks = fuzz_chunks(data, size);
    check_reader(chunks);

    static PeripheralIO link;
    pio_construct(&link, 0, 0, "link");
    link.ops = &link_ops();
    link.connected = 1;
    link.layered = 1;
    int pool = dot4_pool_count();
    Dot4Session* s = make_session(&link);
    for (const std::string& c : chunks) {
        ring_append(&link, reinterpret_cast<const uint8_t*>(c.data()), c.size());
        bool was_connected = s->connected;
        dot4_process(s);
        if (!was_connected && s->connected) __builtin_trap();
        if (!s->connected) break;
    }
    for (Dot4Channel& c : s->channels)
        dot4_channel_free(s, &c);
    if (dot4_pool_count() != pool) __builtin_trap();
    ring_reset(&link);
    pio_destroy(s);
    delete s;
    return 0;
}
