// A scripted IEEE 1284.4 session for the SNMP forwarding tests: it records the channels
// opened and the request bytes written, and hands out queued reply bytes.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "printing/ports/ports_internal.h"

using Bytes = std::vector<uint8_t>;

// Tests set the result fields and queue replies, then read back what the operations recorded. The
// operations are plain functions without captures, so all their state lives here.
struct ScriptedSession : PeripheralIO {
    std::deque<Bytes> replies; // each read takes bytes from the front reply
    std::vector<Bytes> written;
    // Refused writes are recorded too, so this can hold more entries than written.
    std::vector<Ticks> write_timeouts;
    std::vector<Ticks> read_timeouts;
    // Grows in step with open_args, one entry per open, including an open that is refused.
    std::vector<int> open_modes;
    std::vector<intptr_t> open_args;
    std::vector<int> closed;
    std::vector<int> controls;
    std::vector<intptr_t> control_args;
    bool take_writes = true;
    bool refuse_open = false;
    int control_result = -1;
    int answers = 0;             // answers_mib
    int mib_result = 0;          // result of the port's own mib operations
    std::vector<char> mib_calls; // 'g', 'n', 's'
    // A copy taken on entry to the latest get, get-next or set; each call overwrites the one
    // before.
    MibRequest last_request{};
    // Called with each request taken, before it is answered (may queue the reply).
    std::function<void(ScriptedSession*, const Bytes&)> on_write;
};

// The cast is unchecked: p must really be a ScriptedSession, which holds for objects that
// scripted_new made.
inline ScriptedSession* scripted(PeripheralIO* p) {
    return static_cast<ScriptedSession*>(p);
}

constexpr int SCRIPTED_HANDLE = 0x8103;

// The table is built once, on the first call, from a copy of the base operations, so those not
// replaced here keep their base behaviour. All scripted sessions share it.
inline const PortOps& scripted_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.open = [](PeripheralIO* p, int mode, intptr_t arg) {
            scripted(p)->open_modes.push_back(mode);
            scripted(p)->open_args.push_back(arg);
            return scripted(p)->refuse_open ? -1 : SCRIPTED_HANDLE;
        };
        o.close = [](PeripheralIO* p, int handle) { scripted(p)->closed.push_back(handle); };
        o.write = [](PeripheralIO* p, int handle, Buffer* record, Ticks timeout) {
            ScriptedSession* s = scripted(p);
            EXPECT_EQ(handle, SCRIPTED_HANDLE);
            s->write_timeouts.push_back(timeout);
            // On a refusal the record is not released and stays with the caller.
            if (!s->take_writes) return 0;
            // The bytes are copied out first, because the record is given up on the next line.
            s->written.emplace_back(record->data, record->data + record->length);
            port_release_buffer(p->port_index, record); // a taken record is the port's
            // Runs before the write returns, so a reply queued here is ready for the caller's very
            // next read.
            if (s->on_write) s->on_write(s, s->written.back());
            return 1;
        };
        o.read = [](PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout) {
            ScriptedSession* s = scripted(p);
            EXPECT_EQ(handle, SCRIPTED_HANDLE);
            s->read_timeouts.push_back(timeout);
            // Nothing queued gives 0 at once; the time-out is only recorded, never waited for.
            if (s->replies.empty()) return 0;
            Bytes& front = s->replies.front();
            // One read never crosses into the next reply. A 10-byte reply read with n of 4 comes
            // out as 4, 4 and 2 bytes, and is then removed. A queued empty reply gives one read of
            // 0.
            size_t k = std::min(n, front.size());
            std::copy(front.begin(), front.begin() + static_cast<ptrdiff_t>(k),
                      static_cast<uint8_t*>(buf));
            front.erase(front.begin(), front.begin() + static_cast<ptrdiff_t>(k));
            if (front.empty()) s->replies.pop_front();
            return static_cast<int>(k);
        };
        // The handle is ignored here, unlike in read and write, which check it.
        o.control = [](PeripheralIO* p, int, int code, intptr_t arg) {
            scripted(p)->controls.push_back(code);
            scripted(p)->control_args.push_back(arg);
            return scripted(p)->control_result;
        };
        o.answers_mib = [](PeripheralIO* p) { return scripted(p)->answers; };
        o.mib_get = [](PeripheralIO* p, MibRequest* r) {
            scripted(p)->mib_calls.push_back('g');
            scripted(p)->last_request = *r;
            return scripted(p)->mib_result;
        };
        o.mib_get_next = [](PeripheralIO* p, MibRequest* r) {
            scripted(p)->mib_calls.push_back('n');
            scripted(p)->last_request = *r;
            return scripted(p)->mib_result;
        };
        o.mib_set = [](PeripheralIO* p, MibRequest* r) {
            scripted(p)->mib_calls.push_back('s');
            scripted(p)->last_request = *r;
            return scripted(p)->mib_result;
        };
        return o;
    }();
    return ops;
}

// A session object of the given kind and brand class (an HP IEEE 1284.4 session by default).
inline ScriptedSession* scripted_new(int port_index, int32_t kind = PORT_KIND_DOT4,
                                     int32_t brand = 1) {
    // The caller owns the returned object. The fields below are set after pio_construct so that
    // these values are the ones that stand.
    auto* s = new ScriptedSession();
    pio_construct(s, 0, port_index, "scripted");
    s->ops = &scripted_ops();
    s->kind = kind;
    s->brand = brand;
    s->connected = 1;
    return s;
}

// A stored OID from its BER content bytes.
inline SnmpOid make_oid(const Bytes& content) {
    // Content means the bytes after the BER tag and length: {0x2B, 6, 1} is stored with length 3.
    SnmpOid oid;
    oid.length = static_cast<uint8_t>(content.size());
    std::copy(content.begin(), content.end(), oid.content);
    return oid;
}

// Takes only the first length bytes, so whatever lies behind them in the array cannot upset a
// comparison.
inline Bytes oid_bytes(const SnmpOid& oid) {
    return Bytes(oid.content, oid.content + oid.length);
}

// Joins the parts in the order given, so {1, 2}, {} and {3} become {1, 2, 3}; an empty part adds
// nothing.
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
