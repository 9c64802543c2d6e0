// Raw TCP printing end to end in-process: client socket → task "tcpd" → job table → serial
// port → pseudo-terminal printer, and the printer's replies back to the client.
#include <random>
#include <string>

#include "kernel_clock.h"
#include "raw_fixture.h"
#include "skipping_clock.h"

namespace {

// The fixture's main-loop pass and client read, for the helper below.
struct RawTcpTestAccess : RawTcpTest {
    using RawTcpTest::pass;
    using RawTcpTest::receive;
};

// After a half-close the device keeps the connection until the printer has been quiet for a
// while: skips that wait (a SkippingClock must be installed). Call it once the printer has
// everything and every expected reply is in. True when the device closed the connection.
bool wait_closed_skipping_quiet(int fd, std::string* received = nullptr) {
    std::string ignored;
    std::string* into = received ? received : &ignored;
    return run_passes_until(
        RawTcpTestAccess::pass,
        [&] {
            SkippingClock::skip(2);
            return !RawTcpTestAccess::receive(fd, into);
        },
        10000);
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    s[0] = 0x11; // XON and XOFF travel as data
    s[1] = 0x13;
    s[n / 2] = 0x13;
    return s;
}

int held_records() {
    int held = 0;
    Node* head = job_list();
    for (Node* n = head->next; n != head; n = n->next)
        held += static_cast<PrintJob*>(n)->held ? 1 : 0;
    return held;
}

size_t list_length() {
    size_t n = 0;
    Node* head = job_list();
    for (Node* node = head->next; node != head; node = node->next)
        ++n;
    return n;
}

TEST_F(RawTcpTest, OneMebibyteArrivesByteExactAndIsRecorded) {
    const std::string data = random_bytes(1 << 20, 7);
    SkippingClock clock;
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, data));
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= data.size(); }, 20000));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd));
    close(fd);
    pump_for(50);
    EXPECT_TRUE(printer_.printed() == data) << "printed " << printer_.printed_size() << " bytes";
    // The port handed the receive blocks back once written: the next job reuses them.
    EXPECT_GT(receive_pool_free_count(), 0);

    ASSERT_TRUE(pump_until([] { return JobEventLog::events.size() >= 3; }));
    std::vector<PrintJob*> jobs = finished_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->state, JOB_COMPLETED);
    EXPECT_EQ(jobs[0]->bytes, data.size());
    EXPECT_EQ(jobs[0]->protocol, JOB_PROTO_TCP);
    EXPECT_STREQ(jobs[0]->host, "127.0.0.1");
    EXPECT_FALSE(jobs[0]->held);
    EXPECT_EQ(history_rows(), 1);
    EXPECT_EQ(port_idle(0), 1);
    std::vector<int32_t> states;
    for (const JobEvent& e : JobEventLog::events) {
        EXPECT_EQ(e.id, jobs[0]->id);
        states.push_back(e.state);
    }
    EXPECT_EQ(states, (std::vector<int32_t>{JOB_PENDING, JOB_PROCESSING, JOB_COMPLETED}));
}

TEST_F(RawTcpTest, PrinterRepliesReachTheClient) {
    SkippingClock clock;
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "\x1b%-12345X@PJL INFO STATUS\r\n"));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 27; }));
    printer_.reply("@PJL INFO STATUS\r\nCODE=10001\r\n\f");
    std::string back;
    ASSERT_TRUE(pump_until([&] {
        receive(fd, &back);
        return back.size() >= 31;
    }));
    EXPECT_EQ(back, "@PJL INFO STATUS\r\nCODE=10001\r\n\f");
    // The job goes on after the reply.
    ASSERT_TRUE(send_all(fd, "more"));
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 31; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd, &back));
    close(fd);
    EXPECT_EQ(printer_.printed(), "\x1b%-12345X@PJL INFO STATUS\r\nmore");
}

TEST_F(RawTcpTest, RepliesAfterTheClientsHalfCloseStillReachIt) {
    const std::string request = "\x1b%-12345X@PJL INFO ID\r\n";
    SkippingClock clock;
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, request));
    shutdown(fd, SHUT_WR); // all sent: the client now only listens
    ASSERT_TRUE(pump_until([&] { return printer_.printed() == request; }));
    printer_.reply("@PJL INFO ID\r\n");
    std::string back;
    ASSERT_TRUE(pump_until([&] {
        receive(fd, &back);
        return back.size() >= 14;
    }));
    // A second part of the answer, after the first: still forwarded.
    printer_.reply("\"LASER 9\"\r\n\f");
    ASSERT_TRUE(pump_until([&] {
        receive(fd, &back);
        return back.size() >= 26;
    }));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd, &back))
        << "the device ends the connection once the printer is quiet";
    close(fd);
    EXPECT_EQ(back, "@PJL INFO ID\r\n\"LASER 9\"\r\n\f");
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    EXPECT_EQ(finished_jobs()[0]->state, JOB_COMPLETED);
}

TEST_F(RawTcpTest, PrinterLineHangingUpMidJobAbortsTheJob) {
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "first part "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 11; }));
    printer_.close(); // the line hangs up while the client is still connected
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    EXPECT_EQ(finished_jobs()[0]->state, JOB_ABORTED);
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(wait_closed(fd, nullptr));
    close(fd);
    EXPECT_EQ(port_active(0)->connected, 0);
}

TEST_F(RawTcpTest, SecondClientWaitsUntilTheFirstEnds) {
    SkippingClock clock;
    int a = connect_client(9100);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(send_all(a, "first-1 "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 8; }));
    int b = connect_client(9100); // in the listen backlog: one connection per printer
    ASSERT_GE(b, 0);
    ASSERT_TRUE(send_all(b, "second"));
    shutdown(b, SHUT_WR);
    pump_for(200);
    EXPECT_EQ(printer_.printed(), "first-1 ");
    ASSERT_TRUE(send_all(a, "first-2 "));
    shutdown(a, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 16; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(a));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 22; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(b));
    close(a);
    close(b);
    EXPECT_EQ(printer_.printed(), "first-1 first-2 second");
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 2; }));
    EXPECT_EQ(history_rows(), 2);
}

TEST_F(RawTcpTest, ClientLeavingWhileThePortIsBusyHandsItsRecordBackUnused) {
    SkippingClock clock;
    int a = connect_client(9100);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(send_all(a, "held "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 5; }));
    // The data may reach the printer before the log has taken the first job's own events.
    ASSERT_TRUE(pump_until([] { return task_ready_count() == 0; }));
    size_t events_before = JobEventLog::events.size();
    size_t records_before = list_length();

    // Another logical printer on the same printer port: its job waits for the claim.
    int c = connect_client(9101);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(pump_until([] { return held_records() == 2; })) << "the second job waits";
    pump_for(200);
    EXPECT_EQ(held_records(), 2);
    close(c); // leaves without sending
    ASSERT_TRUE(pump_until([] { return held_records() == 1; })) << "its record was handed back";
    EXPECT_EQ(JobEventLog::events.size(), events_before) << "no job event for the leaver";

    ASSERT_TRUE(send_all(a, "done"));
    shutdown(a, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 9; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(a));
    close(a);
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    pump_for(50);
    EXPECT_EQ(printer_.printed(), "held done");
    EXPECT_EQ(history_rows(), 1) << "no history entry for the leaver";
    EXPECT_EQ(list_length(), records_before) << "no record lost";
    Node* head = job_list();
    for (Node* n = head->next; n != head; n = n->next)
        EXPECT_FALSE(static_cast<PrintJob*>(n)->held) << "every record free for the next job";

    // A job on the second port prints afterwards: the record went back to the pool.
    int d = connect_client(9101);
    ASSERT_GE(d, 0);
    ASSERT_TRUE(send_all(d, "next"));
    shutdown(d, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 13; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(d));
    close(d);
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 2; }));
    pump_for(50);
    EXPECT_EQ(printer_.printed(), "held donenext");
}

// A job waiting for its printer port starts as soon as the job before it lets the port go:
// the release wakes it, no timer does (the kernel's clock stands still meanwhile).
TEST_F(RawTcpTest, WaitingJobStartsWhenThePortIsReleased) {
    int a = connect_client(9100);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(send_all(a, "first "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 6; }));
    int c = connect_client(9101); // another logical printer on the same printer port
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, "second"));
    shutdown(c, SHUT_WR);
    ASSERT_TRUE(pump_until([] { return held_records() == 2; })) << "the second job waits";
    pump_for(50);
    {
        FakeKernelClock::now = clock_ticks();
        clock_set_source(FakeKernelClock::fake_clock);
        linger reset{1, 0};
        setsockopt(a, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(a); // the first job ends at once with what came
        bool printed = pump_until([&] { return printer_.printed_size() >= 12; }, 5000);
        clock_set_source(nullptr);
        ASSERT_TRUE(printed) << "printed: " << printer_.printed();
    }
    EXPECT_EQ(printer_.printed(), "first second");
    SkippingClock clock;
    ASSERT_TRUE(wait_closed_skipping_quiet(c));
    close(c);
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 2; }));
}

TEST_F(RawTcpTest, JobCanceledWhileWaitingForThePortEndsTheWait) {
    // The claim test passes but the claim itself is refused (the port will not open for the
    // job): the job waits as pending.
    struct RefusingOpen {
        PeripheralIO* port = port_active(0);
        const PortOps* saved = port->ops;
        PortOps ops = *port->ops;
        RefusingOpen() {
            ops.open = [](PeripheralIO*, int, intptr_t) { return -1; };
            port->ops = &ops;
        }
        ~RefusingOpen() { port->ops = saved; }
    } refusing;
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    PrintJob* waiting = nullptr;
    ASSERT_TRUE(pump_until([&] {
        Node* head = job_list();
        for (Node* n = head->next; n != head; n = n->next)
            if (static_cast<PrintJob*>(n)->state == JOB_PENDING)
                waiting = static_cast<PrintJob*>(n);
        return waiting != nullptr;
    }));
    job_cancel(waiting);
    ASSERT_TRUE(wait_closed(fd, nullptr, 3000)) << "the receiver stopped waiting";
    close(fd);
    EXPECT_EQ(waiting->state, JOB_CANCELED);
    EXPECT_FALSE(waiting->held);
}

TEST_F(RawTcpTest, ClientResettingMidJobEndsTheJobWithWhatCame) {
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "partial"));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 7; }));
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd); // reset
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    EXPECT_EQ(finished_jobs()[0]->bytes, 7u);
    EXPECT_EQ(port_idle(0), 1);
    EXPECT_EQ(printer_.printed(), "partial");
}

TEST_F(RawTcpTest, SilentClientEndsAtTheReceiveTimeout) {
    g_params.job_rcvtmout = 1;
    SkippingClock clock;
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "abc"));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 3; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd));
    close(fd);
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    EXPECT_EQ(finished_jobs()[0]->state, JOB_COMPLETED);
    EXPECT_EQ(printer_.printed(), "abc");
}

TEST_F(RawTcpTest, WithoutAJobTableConnectionsCloseUnread) {
    job_table_save(0); // frees the pool: every job gets the dummy record
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    send(fd, "x", 1, MSG_NOSIGNAL);
    ASSERT_TRUE(wait_closed(fd, nullptr, 3000));
    close(fd);
    pump_for(50);
    EXPECT_EQ(printer_.printed(), "");
    EXPECT_EQ(port_idle(0), 1);
}

TEST_F(RawTcpTest, WrappedRawJob) {
    g_params.lp[0].crlf = 1;
    g_params.lp[0].job_start = const_cast<char*>("\\027E");
    g_params.lp[0].job_end = const_cast<char*>("\\012");
    SkippingClock clock;
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "line 1\nline 2\n"));
    shutdown(fd, SHUT_WR);
    // The start string and the translated lines; the end string follows the job's end.
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 18; }));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd));
    close(fd);
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    pump_for(50);
    EXPECT_EQ(printer_.printed(), "\x1b"
                                  "Eline 1\r\nline 2\r\n\f");
}

TEST(RawTcpServices, OneServicePerDistinctNonZeroPort) {
    ParamRecord saved = g_params;
    net_reset();
    for (LpParams& lp : g_params.lp)
        lp.tcp_port = 0;
    g_params.lp[0].tcp_port = 9100;
    g_params.lp[2].tcp_port = 9102;
    g_params.lp[5].tcp_port = 9100; // the first logical printer keeps the port
    EXPECT_EQ(raw_tcp_init(), 2);
    ServiceRecord* rec = service_find(9100, SOCK_STREAM);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->argument, 0);
    EXPECT_EQ(rec->limit, 1);
    EXPECT_EQ(rec->backlog, 8);
    EXPECT_STREQ(rec->name, "tcpd");
    ASSERT_NE(service_find(9102, SOCK_STREAM), nullptr);
    EXPECT_EQ(service_find(9102, SOCK_STREAM)->argument, 2);
    EXPECT_EQ(service_find(9101, SOCK_STREAM), nullptr);
    net_reset();
    g_params = saved;
}

} // namespace
