// A driver stand-in for port-table and port-daemon tests: connects when told, answers
// online as told, keeps a write queue and counts the calls that matter.
#pragma once
#include <deque>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "printing/ports/ports_internal.h"

struct StubPort : PeripheralIO {
    bool device_present = true;
    int online_answer = 1;
    int ready_answer = 1;
    bool refuse_status = false;
    size_t capacity = 8;
    std::deque<Buffer> queue;
    std::vector<int> controls; // codes seen by control
    std::vector<intptr_t> control_args;
    int connects = 0;
    int disconnects = 0;
    int setups = 0;
    int last_setup_mode = -1;
    intptr_t last_connect_arg = 0;
    const char* id_on_connect = nullptr; // device ID the next connect reads
    const char* id_on_online = nullptr;  // device ID that shows up during the next online
};

// Stores a device ID the way a driver does after reading it, and parses it.
inline void stub_read_id(PeripheralIO* p, const char* text) {
    std::string reply = std::string(1, '\0') + char(strlen(text) + 2) + text;
    device_id_store(p, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    scan_device_id(p);
}

inline StubPort* stub(PeripheralIO* p) {
    return static_cast<StubPort*>(p);
}

inline const PortOps& stub_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.connect = [](PeripheralIO* p, intptr_t arg) {
            pio_base_connect(p, arg);
            stub(p)->connects += 1;
            stub(p)->last_connect_arg = arg;
            p->connected = stub(p)->device_present ? 1 : 0;
            if (stub(p)->id_on_connect) stub_read_id(p, stub(p)->id_on_connect);
        };
        o.disconnect = [](PeripheralIO* p) {
            stub(p)->disconnects += 1;
            for (Buffer& b : stub(p)->queue)
                buffer_release(&b);
            stub(p)->queue.clear();
            pio_base_disconnect(p);
        };
        o.online = [](PeripheralIO* p) {
            if (stub(p)->id_on_online) stub_read_id(p, stub(p)->id_on_online);
            stub(p)->id_on_online = nullptr;
            return stub(p)->online_answer;
        };
        o.ready = [](PeripheralIO* p, int, intptr_t) { return stub(p)->ready_answer; };
        o.setup = [](PeripheralIO* p, int mode) {
            stub(p)->setups += 1;
            stub(p)->last_setup_mode = mode;
            return 0;
        };
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            stub(p)->controls.push_back(code);
            stub(p)->control_args.push_back(arg);
            if (code == PCTL_STATUS_WORD && stub(p)->refuse_status) return -1;
            if (code == PCTL_STATUS_WORD) {
                *reinterpret_cast<int32_t*>(arg) = 0x18;
                return 0;
            }
            return pio_base_control(p, handle, code, arg);
        };
        o.enqueue = [](PeripheralIO* p, Buffer* rec) {
            if (stub(p)->queue.size() >= stub(p)->capacity) return 0;
            stub(p)->queue.push_back(*rec);
            return 1;
        };
        return o;
    }();
    return ops;
}

// A StubPort from port_alloc, constructed like a driver object.
inline StubPort* stub_new(int device_number, int port_index, int32_t kind) {
    auto* p = new (port_alloc(sizeof(StubPort))) StubPort();
    pio_construct(p, device_number, port_index, "stub");
    p->kind = kind;
    p->ops = &stub_ops();
    return p;
}

inline void stub_delete(StubPort* p) {
    for (Buffer& b : p->queue)
        buffer_release(&b);
    pio_destroy(p);
    bool from_heap = p->heap_mark == p;
    p->~StubPort(); // the containers give their storage back
    if (from_heap) free(p);
}
