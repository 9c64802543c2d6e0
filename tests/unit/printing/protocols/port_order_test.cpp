// Raw TCP jobs of four logical printers on one printer port: the jobs waiting for the port get
// it in the order they came, whatever the order of their tasks.
#include <string>

#include "io/stream_service.h"
#include "kernel_clock.h"
#include "raw_fixture.h"
#include "skipping_clock.h"

namespace {

struct PortOrderTest : RawTcpTest {
    using RawTcpTest::pass;
    using RawTcpTest::receive;

    void SetUp() override {
        RawTcpTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Logical printers 3 and 4 on raw ports of their own, on the same printer port.
        for (int k : {2, 3}) {
            g_params.lp[k].tcp_port = static_cast<uint16_t>(9100 + k);
            ASSERT_NE(stream_service_register({.name = "tcpd",
                                               .port = g_params.lp[k].tcp_port,
                                               .entry = tcpd_task,
                                               .argument = k,
                                               .limit = 1,
                                               .stack = TCPD_STACK,
                                               .backlog = TCPD_BACKLOG}),
                      nullptr);
        }
    }

    static int held_records() {
        int held = 0;
        Node* head = job_list();
        for (Node* n = head->next; n != head; n = n->next)
            held += static_cast<PrintJob*>(n)->held ? 1 : 0;
        return held;
    }

    // A client on `port` that sends `data` and half-closes; its job then waits.
    static int waiting_sender(uint16_t port, const std::string& data, int held) {
        int fd = connect_client(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(send_all(fd, data));
        shutdown(fd, SHUT_WR);
        EXPECT_TRUE(pump_until([&] { return held_records() == held; })) << data << " waits";
        return fd;
    }

    // After a half-close the device keeps the connection until the printer has been quiet for
    // a while: skips that wait. True when the device closed the connection.
    static bool wait_closed_skipping_quiet(int fd) {
        std::string ignored;
        return run_passes_until(
            pass,
            [&] {
                SkippingClock::skip(2);
                return !receive(fd, &ignored);
            },
            10000);
    }
};

// The second waiter comes after the first but gets the lower task number (a leaver's task
// ended in between): it still prints after the first.
TEST_F(PortOrderTest, WaitingJobsPrintInTheOrderTheyCame) {
    SkippingClock clock;
    int holder = connect_client(9100);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(send_all(holder, "A1 "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 3; }));
    int leaver = connect_client(9103);
    ASSERT_GE(leaver, 0);
    ASSERT_TRUE(pump_until([] { return held_records() == 2; }));
    int first = waiting_sender(9101, "first ", 3);
    close(leaver); // its task ends: the next task created takes its number
    ASSERT_TRUE(pump_until([] { return held_records() == 2; }));
    int second = waiting_sender(9102, "second ", 3);
    pump_for(100);
    EXPECT_EQ(printer_.printed(), "A1 ") << "the port is still held";

    ASSERT_TRUE(send_all(holder, "A2 "));
    shutdown(holder, SHUT_WR);
    ASSERT_TRUE(wait_closed_skipping_quiet(holder));
    ASSERT_TRUE(wait_closed_skipping_quiet(first));
    ASSERT_TRUE(wait_closed_skipping_quiet(second));
    for (int fd : {holder, first, second})
        close(fd);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 19; }));
    EXPECT_EQ(printer_.printed(), "A1 A2 first second ");
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 3; }));
    EXPECT_EQ(held_records(), 0);
}

} // namespace
