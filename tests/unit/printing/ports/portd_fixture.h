// Fixture for port-daemon tests: a stand-in printer port at index 0, stand-in sessions and a
// stand-in PJL session maker, the daemon run on a clock of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "printing/ports/fake_port.h"
#include "printing/ports/ports_fixture.h"

// A session object without owning members (the daemon frees sessions with port_free).
struct SessionStub : PeripheralIO {
    int online_answer;
};
inline bool g_session_connects = true;
inline int g_sessions_made = 0;
inline PeripheralIO* g_session_lower = nullptr;

inline const PortOps& session_stub_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.connect = [](PeripheralIO* p, intptr_t arg) {
            pio_base_connect(p, arg);
            g_session_lower = reinterpret_cast<PeripheralIO*>(arg);
            p->connected = g_session_connects ? 1 : 0;
            // A connected session takes the printer's identity from the physical port.
            memcpy(p->raw_id, g_session_lower->raw_id, sizeof p->raw_id);
            p->raw_id_len = g_session_lower->raw_id_len;
            memcpy(p->command_set, g_session_lower->command_set, sizeof p->command_set);
            memcpy(p->manufacturer, g_session_lower->manufacturer, sizeof p->manufacturer);
            p->brand = g_session_lower->brand;
        };
        o.online = [](PeripheralIO* p) { return static_cast<SessionStub*>(p)->online_answer; };
        return o;
    }();
    return ops;
}

inline PeripheralIO* make_session(int variant, PeripheralIO* physical) {
    auto* s = new (port_alloc(sizeof(SessionStub))) SessionStub();
    pio_construct(s, physical->device_number, physical->port_index, nullptr);
    s->kind = PORT_KIND_DOT4;
    s->ops = &session_stub_ops();
    s->online_answer = variant; // variant 1 stays online
    ++g_sessions_made;
    return s;
}

// What the daemon asked of the PJL session maker: the full start-up or not, -1 not asked.
inline int g_pjl_full = -1;
inline PJL_Parser* const g_pjl_object = reinterpret_cast<PJL_Parser*>(0x1000);

inline void pjl_stub_install() {
    static PortFeature pjl;
    pjl.pjl_session = [](PeripheralIO*, int full) {
        g_pjl_full = full;
        return g_pjl_object;
    };
    port_feature_add(&pjl);
}

class PortdTest : public PortsTest, protected FakeKernelClock {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        install_fake_clock(1000);
        g_session_connects = true;
        g_sessions_made = 0;
        g_session_lower = nullptr;
        g_pjl_full = -1;
        set_product("U");
        g_params.pp[0].p1284_4 = 0;
        g_params.pp[0].pjl = 0;
        port_ = stub_new(0, 0, PORT_KIND_USB);
        port_set_physical(0, port_);
    }
    void TearDown() override {
        task_kernel_reset();
        PeripheralIO* active = port_active(0);
        port_tables_init();
        if (active != port_ && active != port_placeholder()) {
            pio_destroy(active);
            port_free(active);
        }
        stub_delete(port_);
        remove_fake_clock();
        PortsTest::TearDown();
    }
    // Starts the daemon and lets it finish its first pass.
    void start() {
        portd_start();
        run_ready();
    }
    static void next_pass() { advance(PORTD_PASS_TICKS); }
    StubPort* port_ = nullptr;
};
