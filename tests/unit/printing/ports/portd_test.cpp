// The port daemon: connect, online polling, tear-down, session layering and stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "portd_fixture.h"

namespace {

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
    pjl_stub_install();
    start();
    EXPECT_EQ(port_->pjl, g_pjl_object);
    EXPECT_EQ(g_pjl_full, 1);
}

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
