// The followers of the printers' own alerts and counters: an alert or counter is wanted when
// one follower wants it, and every report reaches every follower in the order added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/ports/printer_alerts.h"

namespace {

std::vector<std::string> g_heard;

class PrinterAlertsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        printer_alert_followers_clear();
        g_heard.clear();
        first_.wants_alert = [](int port, int code) { return port == 1 && code == 5; };
        first_.alert = [](const PrinterAlertReport& r) {
            g_heard.push_back("first alert " + std::to_string(r.code));
        };
        second_.wants_counter = [](int port, int index) { return port == 1 && index == 2; };
        second_.alert = [](const PrinterAlertReport& r) {
            g_heard.push_back("second alert " + std::to_string(r.code));
        };
        second_.counter = [](const PrinterCounterReport& r) {
            g_heard.push_back("second counter " + std::to_string(r.index));
        };
    }
    void TearDown() override { printer_alert_followers_clear(); }

    PrinterAlertFollower first_, second_;
};

TEST_F(PrinterAlertsTest, NothingIsWantedWithoutFollowersAndReportsGoNowhere) {
    EXPECT_FALSE(printer_alert_wanted(1, 5));
    EXPECT_FALSE(printer_counter_wanted(1, 2));
    printer_alert_report(PrinterAlertReport{});
    printer_counter_report(PrinterCounterReport{});
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(PrinterAlertsTest, WantedByAnyFollowerAndReportedToAllInOrder) {
    ASSERT_TRUE(printer_alert_follower_add(&first_));
    ASSERT_TRUE(printer_alert_follower_add(&second_));
    EXPECT_TRUE(printer_alert_wanted(1, 5));
    EXPECT_FALSE(printer_alert_wanted(0, 5));
    EXPECT_FALSE(printer_alert_wanted(1, 6));
    EXPECT_TRUE(printer_counter_wanted(1, 2));
    EXPECT_FALSE(printer_counter_wanted(1, 3));
    PrinterAlertReport alert;
    alert.port = 1;
    alert.code = 9; // reported whether wanted or not: the follower decides what it does
    printer_alert_report(alert);
    PrinterCounterReport counter;
    counter.port = 1;
    counter.index = 2;
    printer_counter_report(counter);
    EXPECT_EQ(g_heard,
              (std::vector<std::string>{"first alert 9", "second alert 9", "second counter 2"}));
}

} // namespace
