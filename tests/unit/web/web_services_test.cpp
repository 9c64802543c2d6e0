// The "httpd" service follows `http` and `http_port` when they are applied at run time: it is
// moved, closed and opened again in the service table, never doubled.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "io/dispatcher.h"
#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "web/http_server.h"

namespace {

// Does nothing; its address serves to tell another service's record from the web server's.
void ignore_task(intptr_t, intptr_t) {}

class WebServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // g_params is global, so it is saved before the first change and put back last in
        // TearDown().
        saved_ = g_params;
        net_reset();
        g_params.http = 1;
        g_params.http_port = 80;
        http_services_register();
    }
    void TearDown() override {
        net_reset();
        g_params = saved_;
    }
    // Announces that a parameter was applied, without changing it; callers set g_params first. The
    // row is a local, so handlers must be done with it when event_fire() returns.
    static void applied(const char* name) {
        ParamApplied row{name, nullptr};
        event_fire(g_param_applied, reinterpret_cast<intptr_t>(&row));
    }
    // Records are recognised by their entry function rather than by name or port, so a closed one
    // is counted too.
    static int httpd_records() {
        int n = 0;
        for (auto& rec : net_dispatcher()->services)
            if (rec->entry == httpd_task) ++n;
        return n;
    }
    static uint16_t httpd_port() {
        for (auto& rec : net_dispatcher()->services)
            if (rec->entry == httpd_task) return rec->port;
        // Means no record at all, which differs from port 0, a record that exists but is closed.
        return 0xFFFF;
    }
    ParamRecord saved_;
};

TEST_F(WebServicesTest, FollowsSwitchAndPort) {
    struct Step {
        const char* name; // the parameter applied
        uint8_t http;
        uint16_t port;
        uint16_t listens; // 0: closed
    };
    // The port may change while the server is off: 8081 is applied with http 0 and stays closed,
    // then is used once http is 1. In the sys_name step g_params already says 9000, but the server
    // stays on 8081 until http_port itself is applied.
    const Step steps[] = {
        {"http_port", 1, 8080, 8080}, {"http", 0, 8080, 0},        {"http_port", 0, 8081, 0},
        {"http", 1, 8081, 8081},      {"sys_name", 1, 9000, 8081}, // other rows change nothing
        {"http_port", 1, 9000, 9000},
    };
    ASSERT_EQ(80, httpd_port());
    for (const Step& s : steps) {
        g_params.http = s.http;
        g_params.http_port = s.port;
        applied(s.name);
        EXPECT_EQ(s.listens, httpd_port()) << s.name << " " << s.port;
        // Closing keeps the record with port 0, so reopening must reuse it rather than add a
        // second one.
        EXPECT_EQ(1, httpd_records());
        if (s.listens) {
            ServiceRecord* rec = service_find(s.listens, SOCK_STREAM);
            ASSERT_NE(nullptr, rec);
            EXPECT_EQ(httpd_task, rec->entry);
        }
    }
    // The port from SetUp() must not linger after the moves.
    EXPECT_EQ(nullptr, service_find(80, SOCK_STREAM));
}

TEST_F(WebServicesTest, PortOfAnotherServiceClosesTheWebServer) {
    ServiceRecord other;
    other.port = 631;
    other.family = AF_INET;
    other.type = SOCK_STREAM;
    other.entry = ignore_task;
    other.name = "ipp";
    service_register(other);
    g_params.http_port = 631;
    applied("http_port");
    // The port is taken, so the web server closes instead of sharing it or staying on 80, and the
    // other service keeps its record.
    EXPECT_EQ(0, httpd_port());
    EXPECT_EQ(ignore_task, service_find(631, SOCK_STREAM)->entry);
}

TEST_F(WebServicesTest, OffAtStartOpensWhenSwitchedOn) {
    // Drops the record that SetUp() registered, so registration starts again with the switch off.
    net_reset();
    g_params.http = 0;
    http_services_register();
    // Off at registration means no record, unlike a later switch-off, which leaves a closed one;
    // the event then has to create it.
    EXPECT_EQ(0, httpd_records());
    g_params.http = 1;
    applied("http");
    EXPECT_EQ(80, httpd_port());
    EXPECT_EQ(1, httpd_records());
}

} // namespace
