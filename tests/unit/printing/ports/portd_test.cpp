// The port daemon: connect, online polling, tear-down, session layering and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "fake_port.h"
#include "ports_fixture.h"
#include "printing/ports/dot4/dot4_session.h"

namespace {

// A session object without owning members (the daemon frees sessions with port_free).
struct SessionStub : PeripheralIO {
    int online_answer;
};
bool g_session_connects = true;
int g_sessions_made = 0;
PeripheralIO* g_session_lower = nullptr;

const PortOps kSessionOps = [] {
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

PeripheralIO* make_session(int variant, PeripheralIO* physical) {
    auto* s = new (port_alloc(sizeof(SessionStub))) SessionStub();
    pio_construct(s, physical->device_number, physical->port_index, nullptr);
    s->kind = PORT_KIND_DOT4;
    s->ops = &kSessionOps;
    s->online_answer = variant; // variant 1 stays online
    ++g_sessions_made;
    return s;
}

int g_pjl_full = -1;
PJL_Parser* g_pjl_object = reinterpret_cast<PJL_Parser*>(0x1000);

class PortdTest : public PortsTest {
  protected:
    static inline Ticks now = 0;
    static Ticks fake_clock() { return now; }

    void SetUp() override {
        PortsTest::SetUp();
        now = 1000;
        clock_set_source(fake_clock);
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
        clock_set_source(nullptr);
        PortsTest::TearDown();
    }
    static void run_ready() {
        for (int k = 0; k < 1000 && task_ready_count() > 0; ++k)
            task_schedule();
    }
    // Starts the daemon and lets it finish its first pass.
    void start() {
        portd_start();
        run_ready();
    }
    static void next_pass() {
        now += PORTD_PASS_TICKS;
        timers_run(now);
        run_ready();
    }
    StubPort* port_ = nullptr;
};

TEST_F(PortdTest, ConnectsAPrinterAndTearsItDownWhenItGoesAway) {
    start();
    EXPECT_GE(portd_task_id(), 0);
    EXPECT_EQ(port_active(0), port_);
    EXPECT_EQ(port_->setups, 1);
    EXPECT_EQ(port_->last_setup_mode, 1); // IEEE 1284.4 off
    port_->online_answer = 0;
    next_pass();
    EXPECT_EQ(port_active(0), port_placeholder());
    EXPECT_EQ(port_->disconnects, 1);
    port_->online_answer = 1;
    next_pass(); // the countdown was set to 0: connected again at once
    EXPECT_EQ(port_active(0), port_);
    EXPECT_EQ(port_->connects, 2);
    EXPECT_EQ(port_table_lock()->count, 0);
}

TEST_F(PortdTest, MissingPrinterIsLookedForEveryThirdPass) {
    port_->device_present = false;
    start();
    EXPECT_EQ(port_->connects, 1);
    EXPECT_EQ(port_->disconnects, 1); // a failed connect resets the port
    next_pass();
    next_pass();
    EXPECT_EQ(port_->connects, 1);
    next_pass();
    EXPECT_EQ(port_->connects, 2);
    EXPECT_EQ(port_active(0), port_placeholder());
}

TEST_F(PortdTest, DeviceIdShowingUpLaterReconnectsThePort) {
    start();
    ASSERT_EQ(port_active(0), port_);
    EXPECT_STREQ(port_device_id(0), "");
    port_->id_on_online = "MFG:EPSON;MDL:TM;";
    port_->id_on_connect = "MFG:EPSON;MDL:TM;";
    next_pass();
    EXPECT_EQ(port_active(0), port_placeholder()); // torn down...
    next_pass();
    EXPECT_EQ(port_active(0), port_); // ...and connected with the new ID
    EXPECT_EQ(port_->brand, 3);
    EXPECT_NE(std::find(port_->controls.begin(), port_->controls.end(), PCTL_EPSON_READER),
              port_->controls.end());
    next_pass();
    EXPECT_EQ(port_active(0), port_); // an ID it already had changes nothing
}

TEST_F(PortdTest, LayersASessionAndDestroysItWhenItGoesOffline) {
    g_params.pp[0].p1284_4 = 1;
    static PortFeature dot4;
    dot4.dot4_detect = [](PeripheralIO*) { return 1; };
    dot4.dot4_session = make_session;
    port_feature_add(&dot4);
    start();
    EXPECT_EQ(port_->last_setup_mode, 0);
    ASSERT_EQ(g_sessions_made, 1);
    PeripheralIO* session = port_active(0);
    EXPECT_EQ(session->kind, PORT_KIND_DOT4);
    EXPECT_EQ(g_session_lower, port_);
    static_cast<SessionStub*>(session)->online_answer = 0;
    next_pass();
    EXPECT_EQ(port_active(0), port_placeholder()); // the session was destroyed
    next_pass();
    EXPECT_EQ(g_sessions_made, 2);
}

TEST_F(PortdTest, SessionThatCannotConnectLeavesThePlainPort) {
    g_params.pp[0].p1284_4 = 1;
    g_session_connects = false;
    static PortFeature dot4;
    dot4.dot4_detect = [](PeripheralIO*) { return 2; };
    dot4.dot4_session = make_session;
    port_feature_add(&dot4);
    start();
    EXPECT_EQ(g_sessions_made, 1);
    EXPECT_EQ(port_active(0), port_placeholder()); // not online: tried again on a later pass
    EXPECT_EQ(port_->connects, 1);
    for (int pass = 0; pass < 3; ++pass)
        next_pass();
    EXPECT_EQ(g_sessions_made, 2); // the second failure in a row leaves the plain port
    EXPECT_EQ(port_active(0), port_);
    EXPECT_EQ(port_->connects, 3); // connected again after the session failed
    EXPECT_EQ(port_->last_connect_arg, 0);
    EXPECT_EQ(port_->last_setup_mode, 1); // and set up for plain data
}

TEST_F(PortdTest, SessionThatFailsOnceConnectsOnTheNextTry) {
    g_params.pp[0].p1284_4 = 1;
    g_session_connects = false;
    static PortFeature dot4;
    dot4.dot4_detect = [](PeripheralIO*) { return 5; };
    dot4.dot4_session = make_session;
    port_feature_add(&dot4);
    start();
    EXPECT_EQ(port_active(0), port_placeholder());
    g_session_connects = true; // a printer slow to answer at power-on
    for (int pass = 0; pass < 3; ++pass)
        next_pass();
    EXPECT_EQ(g_sessions_made, 2);
    EXPECT_EQ(port_active(0)->kind, PORT_KIND_DOT4);
}

TEST_F(PortdTest, PjlSessionOnAPjlPrinter) {
    g_params.pp[0].pjl = 1;
    port_->id_on_connect = "MFG:hp;CMD:PCL,PJL;";
    static PortFeature pjl;
    pjl.pjl_session = [](PeripheralIO*, int full) {
        g_pjl_full = full;
        return g_pjl_object;
    };
    port_feature_add(&pjl);
    start();
    EXPECT_EQ(port_->pjl, g_pjl_object);
    EXPECT_EQ(g_pjl_full, 1);
}

// Which PJL start-up each kind of printer gets: the full set of requests only where the printer
// takes plain data.
struct StartUpCase {
    const char* printer;
    int32_t kind;
    const char* id;
    uint8_t dot4; // the port's IEEE 1284.4 setting
    uint8_t ecp;
    bool session; // an IEEE 1284.4 session is layered on the port
    int full;
};

void PrintTo(const StartUpCase& c, std::ostream* os) {
    *os << c.printer;
}

class PortdStartUpTest : public PortdTest, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(PortdStartUpTest, FullOnlyForAPrinterTakingPlainData) {
    const StartUpCase& c = GetParam();
    port_->kind = c.kind;
    port_->id_on_connect = c.id;
    g_params.pp[0].p1284_4 = c.dot4;
    g_params.pp[0].ecp = c.ecp;
    g_params.pp[0].pjl = 1;
    static PortFeature dot4;
    dot4.dot4_detect = dot4_detect;
    dot4.dot4_session = make_session;
    port_feature_add(&dot4);
    static PortFeature pjl;
    pjl.pjl_session = [](PeripheralIO*, int full) {
        g_pjl_full = full;
        return g_pjl_object;
    };
    port_feature_add(&pjl);
    start();
    PeripheralIO* active = port_active(0);
    ASSERT_NE(active, port_placeholder());
    EXPECT_EQ(active->kind == PORT_KIND_DOT4, c.session);
    EXPECT_EQ(active->pjl, g_pjl_object);
    EXPECT_EQ(g_pjl_full, c.full);
}

constexpr const char* kZelo = "MFG:HALVERN;MDL:ZL 4;CMD:ZELO,PJL;";
constexpr const char* kHpLink = "MFG:hp;MDL:Jet;CMD:PCL,PJL;1284.4DL:4d,4e,1;";

const StartUpCase kStartUpCases[] = {
    {"PlainUsb", PORT_KIND_USB, "MFG:Acme;MDL:P1;CMD:PCL,PJL;", 1, 1, false, 1},
    {"HpSessionUsb", PORT_KIND_USB, kHpLink, 1, 1, true, 0},
    {"HpWithoutLinkUsb", PORT_KIND_USB, "MFG:hp;MDL:Jet;CMD:PCL,PJL;", 1, 1, false, 1},
    {"EpsonD4Usb", PORT_KIND_USB, "MFG:EPSON;MDL:E;CMD:ESCPL2,PJL,D4;", 1, 1, true, 0},
    {"EpsonWithoutD4Usb", PORT_KIND_USB, "MFG:EPSON;MDL:E;CMD:ESCPL2,PJL;", 1, 1, false, 1},
    {"ZeloSessionUsb", PORT_KIND_USB, kZelo, 1, 1, true, 0},
    {"ZeloUsbWithoutDot4", PORT_KIND_USB, kZelo, 0, 1, false, 0},
    {"HalvernWithoutZeloUsb", PORT_KIND_USB, "MFG:HALVERN;MDL:ZL;CMD:ZPL,PJL;", 1, 1, false, 1},
    {"ZeloParallel", PORT_KIND_LPT, kZelo, 1, 1, false, 0},
    {"ZeloParallelWithoutDot4", PORT_KIND_LPT, kZelo, 0, 1, false, 0},
    {"HpSessionParallel", PORT_KIND_LPT, kHpLink, 1, 1, true, 0},
    {"HpParallelEcpOff", PORT_KIND_LPT, kHpLink, 1, 0, false, 1},
    {"PlainParallel", PORT_KIND_LPT, "MFG:Acme;MDL:P1;CMD:PCL,PJL;", 1, 1, false, 1},
};

INSTANTIATE_TEST_SUITE_P(Printers, PortdStartUpTest, ::testing::ValuesIn(kStartUpCases),
                         [](const ::testing::TestParamInfo<StartUpCase>& info) {
                             return std::string(info.param.printer);
                         });

TEST_F(PortdTest, OnlyOneDaemonRunsAndStopAllEndsIt) {
    start();
    int first = portd_task_id();
    int second = task_create(portd, 1024, 0, 0, "portd");
    run_ready();
    EXPECT_EQ(portd_task_id(), first);
    EXPECT_EQ(task_slot(second)->state, TASK_FREE);
    ports_stop_all();
    EXPECT_EQ(port_->disconnects, 1);
    run_ready();
    EXPECT_EQ(portd_task_id(), -1);
    EXPECT_EQ(task_slot(first)->state, TASK_FREE);
}

} // namespace
