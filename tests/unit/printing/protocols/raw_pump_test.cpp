// The data pumps under pressure (a printer that stops reading, XOFF from the printer), the
// counted pump that LPD and uploads use, and the descriptor copy step.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/socket.h>

#include "kernel_clock.h"
#include "printing/protocols/skipping_clock.h"
#include "raw_fixture.h"

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>((k * 131 + k / 251) & 0xFF);
    return s;
}

PrintJob* running_job() {
    Node* head = job_list();
    for (Node* n = head->next; n != head; n = n->next) {
        auto* job = static_cast<PrintJob*>(n);
        if (job->held) return job;
    }
    return nullptr;
}

// Sends what the socket takes without waiting for all of it; returns the new offset.
size_t send_some(int fd, const std::string& data, size_t off) {
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
    }
    return off;
}

// The fixture's main-loop pass and client read, for the helpers below.
struct RawTcpTestAccess : RawTcpTest {
    using RawTcpTest::pass;
    using RawTcpTest::receive;
};

// Once the printer has the whole job, the device waits for the printer to stay quiet before it
// closes a half-closed connection: skips that wait. True when the device closed in time.
bool wait_closed_skipping_quiet(int fd) {
    std::string ignored;
    return run_passes_until(
        RawTcpTestAccess::pass,
        [&] {
            SkippingClock::skip(2);
            return !RawTcpTestAccess::receive(fd, &ignored);
        },
        10000);
}

TEST_F(RawTcpTest, PrinterThatStopsReadingStopsTheJobUntilItReadsAgain) {
    const std::string data = pattern(4 << 20);
    SkippingClock clock;
    printer_.pause_reading(true);
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    size_t off = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            size_t before = off;
            off = send_some(fd, data, off);
            // While the client cannot send, the pump waits for room: time moves on faster.
            if (off == before) SkippingClock::skip(PUMP_ROOM_WAIT / 20);
            PrintJob* job = running_job();
            return job && job->state == JOB_STOPPED;
        },
        15000))
        << "the job is marked processing-stopped";
    printer_.pause_reading(false);
    ASSERT_TRUE(pump_until(
        [&] {
            off = send_some(fd, data, off);
            PrintJob* job = running_job();
            return job && job->state == JOB_PROCESSING;
        },
        15000))
        << "and processing again once the printer reads";
    ASSERT_TRUE(send_all(fd, data.substr(off)));
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= data.size(); }, 20000));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd));
    close(fd);
    EXPECT_TRUE(printer_.printed() == data);
    ASSERT_TRUE(pump_until([] { return JobEventLog::events.size() >= 5; }));
    std::vector<int32_t> states;
    for (const JobEvent& e : JobEventLog::events)
        states.push_back(e.state);
    EXPECT_EQ(states, (std::vector<int32_t>{JOB_PENDING, JOB_PROCESSING, JOB_STOPPED,
                                            JOB_PROCESSING, JOB_COMPLETED}));
}

TEST_F(RawTcpTest, XoffFromThePrinterHoldsTheDataUntilXon) {
    // Software flow control on the line: the port is set up again with it.
    task_kernel_reset();
    PeripheralIO* old = port_physical(0);
    port_tables_init();
    serial_port_destroy(static_cast<SerialPort*>(old));
    pio_destroy(old);
    port_free(old);
    g_params.pp[0].flowcontrol = const_cast<char*>("xon");
    net_reset();
    job_table_load();
    ports_init();
    raw_tcp_init();
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([] { return port_active(0)->connected != 0; }));

    SkippingClock clock;
    printer_.reply("\x13");
    pump_for(50);
    const std::string data = pattern(64 << 10);
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, data));
    pump_for(300);
    EXPECT_EQ(printer_.printed_size(), 0u) << "nothing is sent while XOFF holds";
    printer_.reply("\x11");
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= data.size(); }));
    ASSERT_TRUE(wait_closed_skipping_quiet(fd));
    close(fd);
    EXPECT_TRUE(printer_.printed() == data);
}

// The port wakes its writer when its device goes away; the device can be back before the job
// runs. The job has stopped taking the client's data all the same: it did not print whole.
TEST_F(RawTcpTest, PrinterLostAndBackBeforeTheJobRunsAbortsTheJob) {
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "first part\n"));
    ASSERT_TRUE(pump_until([&] { return printer_.printed() == "first part\n"; }));
    PeripheralIO* port = port_active(0);
    port->disconnect();
    port->connect(0);
    ASSERT_EQ(port->connected, 1);
    send_all(fd, "second part\n"); // may find the connection closed already
    shutdown(fd, SHUT_WR);
    std::string ignored;
    wait_closed(fd, &ignored);
    close(fd);
    ASSERT_TRUE(pump_until([] { return !finished_jobs().empty(); }));
    EXPECT_EQ(finished_jobs().front()->state, JOB_ABORTED);
}

// Pumps until the device has ended the client's connection: true for an orderly close, false
// for a reset (or no end in time).
bool closed_in_order(int fd) {
    int end = 0; // 1 orderly, -1 reset
    run_passes_until(
        RawTcpTestAccess::pass,
        [&] {
            char buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) end = 1;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) end = -1;
            return end != 0;
        },
        10000);
    return end == 1;
}

// The printer lost (and back) when the job learns of it, after data the printer took whole.
// A client that had already ended the job in order, with nothing more, has every byte printed:
// the job is completed and its connection closed in order. Data not yet taken, a loss the port
// noted, or a client not yet ended (the printer lost in mid-job): the job is aborted.
TEST_F(RawTcpTest, PrinterLostAfterTheClientsEndCompletesOnlyAJobPrintedWhole) {
    struct Case {
        const char* name;
        std::string more; // sent after the data the printer took
        bool ended;       // the client ends its job before the job learns of the loss
        bool noted_loss;  // the port noted job data it dropped
        int32_t state;
    };
    const Case cases[] = {
        {"ended in order, nothing more", "", true, false, JOB_COMPLETED},
        {"more data before the end", "second part\n", true, false, JOB_ABORTED},
        {"a loss the port noted", "", true, true, JOB_ABORTED},
        {"not ended yet", "", false, false, JOB_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t finished = finished_jobs().size();
        size_t printed = printer_.printed_size();
        int fd = connect_client(9100);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "first part\n"));
        ASSERT_TRUE(pump_until([&] { return printer_.printed_size() == printed + 11; }));
        // No pass runs between the client's end and the loss: the job sees both at once.
        ASSERT_EQ(send(fd, c.more.data(), c.more.size(), 0), ssize_t(c.more.size()));
        if (c.ended) shutdown(fd, SHUT_WR);
        if (c.noted_loss) port_note_data_lost(0);
        PeripheralIO* port = port_active(0);
        port->disconnect();
        port->connect(0);
        ASSERT_EQ(port->connected, 1);
        ASSERT_TRUE(pump_until([&] { return finished_jobs().size() > finished; }));
        EXPECT_EQ(finished_jobs().front()->state, c.state);
        // Only a job that printed whole ends its connection in order.
        if (c.state == JOB_COMPLETED) {
            EXPECT_TRUE(closed_in_order(fd));
        }
        close(fd);
        pump_for(20); // the device's end of the connection
    }
}

// ---- job_pump_ring ------------------------------------------------------------------------------

struct RingRun {
    int64_t length = 0;
    std::string input;
    int64_t result = -1;
    int last = -2;
    std::string rest;   // what the Stream still held after the pump
    int32_t state = -1; // the job's state when the pump returned
    bool pumped = false;
    bool done = false;
};

void ring_task(intptr_t arg, intptr_t fd) {
    auto* run = reinterpret_cast<RingRun*>(arg);
    auto* s = new Socket;
    s->fd = static_cast<int>(fd);
    s->family = AF_UNIX;
    s->type = SOCK_STREAM;
    EXPECT_TRUE(sock_set_nonblocking(s));
    Stream st;
    stream_attach(&st, s, nullptr);
    PrintJob* job = job_init(job_alloc(), 0);
    job->protocol = JOB_PROTO_LPR;
    if (job_start(job, 0)) {
        run->result = job_pump_ring(&st, job, run->length, &run->last);
        run->state = job->state;
        run->pumped = true;
        char buf[64];
        int n;
        while ((n = stream_read(&st, buf, sizeof buf)) > 0)
            run->rest.append(buf, size_t(n));
        job_end(job);
    }
    stream_close(&st);
    run->done = true;
}

TEST_F(RawTcpTest, CountedPumpTakesExactlyTheLengthAndHandsBackTheNextByte) {
    struct Case {
        const char* name;
        int64_t length;
        std::string input, printed, rest;
        int last;
    };
    const Case cases[] = {
        {"data, end mark, more", 5, std::string("HELLO\0tail", 10), "HELLO", "tail", 0},
        {"length 0 writes nothing", 0, "abc", "", "abc", -1},
        {"negative: all input", -1, "everything", "everything", "", -1},
        {"input ends early", 8, "short", "short", "", -1},
    };
    size_t printed_before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        RingRun run;
        run.length = c.length;
        run.input = c.input;
        ASSERT_EQ(write(sv[1], c.input.data(), c.input.size()), ssize_t(c.input.size()));
        shutdown(sv[1], SHUT_WR);
        ASSERT_GE(task_create(ring_task, 2048, reinterpret_cast<intptr_t>(&run), sv[0], "ring"), 0);
        ASSERT_TRUE(pump_until([&] { return run.done; }));
        close(sv[1]);
        EXPECT_EQ(run.result, int64_t(c.printed.size())); // the bytes taken for the job
        EXPECT_EQ(run.last, c.last);
        EXPECT_EQ(run.rest, c.rest);
        ASSERT_TRUE(pump_until(
            [&] { return printer_.printed_size() >= printed_before + c.printed.size(); }));
        pump_for(20);
        EXPECT_EQ(printer_.printed().substr(printed_before), c.printed);
        printed_before = printer_.printed_size();
    }
}

// The pump wakes on the printer's replies only while it runs: a read of the connection after
// it (the next chunk's size line, LPD's next command) waits for the client's bytes however
// much the printer says meanwhile.
TEST_F(RawTcpTest, PrinterRepliesAfterTheCountedPumpDoNotCutTheNextRead) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    RingRun run;
    run.length = 5;
    ASSERT_TRUE(send_all(sv[1], std::string("HELLO\0", 6)));
    ASSERT_GE(task_create(ring_task, 2048, reinterpret_cast<intptr_t>(&run), sv[0], "ring"), 0);
    ASSERT_TRUE(pump_until([&] { return run.pumped && printer_.printed_size() >= 5; }));
    printer_.reply("@PJL USTATUS JOB\r\nEND\r\n\f");
    pump_for(50); // the reply reaches the port and its task while the task reads
    EXPECT_FALSE(run.done);
    ASSERT_TRUE(send_all(sv[1], "tail"));
    shutdown(sv[1], SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return run.done; }));
    close(sv[1]);
    EXPECT_EQ(run.result, 5);
    EXPECT_EQ(run.rest, "tail");
}

// The printer lost while the client pauses in the middle of its data: the pump stops, and the
// job is aborted for its printer, not left for its caller to blame on a body cut short.
TEST_F(RawTcpTest, PrinterLostWhileTheClientPausesAbortsTheCountedPumpsJob) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    RingRun run;
    run.length = 10;
    ASSERT_TRUE(send_all(sv[1], "first"));
    ASSERT_GE(task_create(ring_task, 2048, reinterpret_cast<intptr_t>(&run), sv[0], "ring"), 0);
    ASSERT_TRUE(pump_until([&] { return printer_.printed() == "first"; }));
    port_active(0)->disconnect();
    ASSERT_TRUE(pump_until([&] { return run.pumped; }));
    EXPECT_EQ(run.result, 5);
    EXPECT_EQ(run.state, JOB_ABORTED);
    ASSERT_TRUE(send_all(sv[1], "rest!"));
    shutdown(sv[1], SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return run.done; }));
    close(sv[1]);
    EXPECT_EQ(run.rest, "rest!");
}

// ---- sendfile_step ------------------------------------------------------------------------------

struct StepRun {
    int conn_fd = -1;
    int out_fd = -1;
    std::vector<int> results;
    uint32_t events = 0;
    bool done = false;
};

void step_task(intptr_t arg, intptr_t) {
    auto* run = reinterpret_cast<StepRun*>(arg);
    Socket* s = new Socket;
    s->fd = run->conn_fd;
    s->family = AF_UNIX;
    s->type = SOCK_STREAM;
    EXPECT_TRUE(sock_set_nonblocking(s));
    dispatcher_add_socket(net_dispatcher(), s);
    s->task = task_current_id();
    uint32_t ev = EV_JOB_CANCEL;
    run->results.push_back(sendfile_step(s, run->out_fd, 0, &ev)); // data waiting
    task_signal(task_current_id(), EV_JOB_CANCEL);
    ev = EV_JOB_CANCEL;
    run->results.push_back(sendfile_step(s, run->out_fd, 0, &ev)); // the event first
    run->events = ev;
    ev = 0;
    int r;
    while ((r = sendfile_step(s, run->out_fd, 0, &ev)) >= 0)
        ; // until the peer has gone
    run->results.push_back(r);
    sock_delete(s);
    run->done = true;
}

// A card's print channel is no pipe and no file (sendfile to it fails with EINVAL on Linux):
// the copy step reads and writes, and every byte arrives.
TEST_F(RawTcpTest, CopyStepWritesToASocketDescriptor) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int dev[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, dev), 0);
    ASSERT_EQ(write(sv[1], "to the card", 11), 11);
    StepRun run;
    run.conn_fd = sv[0];
    run.out_fd = dev[0];
    ASSERT_GE(task_create(step_task, 2048, reinterpret_cast<intptr_t>(&run), 0, "step"), 0);
    pump_for(30);
    close(sv[1]);
    ASSERT_TRUE(pump_until([&] { return run.done; }));
    ASSERT_EQ(run.results.size(), 3u);
    EXPECT_EQ(run.results[0], 11);
    EXPECT_EQ(run.results[2], IO_CLOSED);
    char buf[32] = {};
    EXPECT_EQ(recv(dev[1], buf, sizeof buf, MSG_DONTWAIT), 11);
    EXPECT_STREQ(buf, "to the card");
    close(dev[0]);
    close(dev[1]);
}

TEST_F(RawTcpTest, CopyStepMovesConnectionDataToTheDescriptor) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string out_path = (root_ / "copied").string();
    int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(sv[1], "raw bytes", 9), 9);
    StepRun run;
    run.conn_fd = sv[0];
    run.out_fd = out;
    ASSERT_GE(task_create(step_task, 2048, reinterpret_cast<intptr_t>(&run), 0, "step"), 0);
    pump_for(30);
    close(sv[1]);
    ASSERT_TRUE(pump_until([&] { return run.done; }));
    ASSERT_EQ(run.results.size(), 3u);
    EXPECT_EQ(run.results[0], 9);
    EXPECT_EQ(run.results[1], 0);
    EXPECT_EQ(run.events, EV_JOB_CANCEL);
    EXPECT_EQ(run.results[2], IO_CLOSED);
    char buf[32] = {};
    EXPECT_EQ(pread(out, buf, sizeof buf, 0), 9);
    EXPECT_STREQ(buf, "raw bytes");
    close(out);
}

} // namespace

// ---- Descriptor copy ----------------------------------------------------------------------------

// A port that offers its device descriptor: the far end of a socket pair plays the device.
struct DescriptorPort : PeripheralIO {
    Socket* device = nullptr;
};

const PortOps& descriptor_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.ready = [](PeripheralIO*, int, intptr_t) { return 1; };
        o.online = [](PeripheralIO*) { return 1; };
        o.offers_descriptor = [](PeripheralIO*) { return 1; };
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            if (code == PCTL_STATUS_WORD) {
                *reinterpret_cast<int32_t*>(arg) = 0;
                return 0;
            }
            if (code == PCTL_DESCRIPTOR) {
                *reinterpret_cast<intptr_t*>(arg) =
                    reinterpret_cast<intptr_t>(static_cast<DescriptorPort*>(p)->device);
                return 0;
            }
            return pio_base_control(p, handle, code, arg);
        };
        return o;
    }();
    return ops;
}

TEST_F(RawTcpTest, PortOfferingItsDescriptorGetsTheConnectionCopiedStraightIn) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    DescriptorPort port;
    pio_construct(&port, 0, 0, "descriptor");
    port.ops = &descriptor_ops();
    port.connected = 1;
    port.device = new Socket;
    port.device->fd = sv[0];
    port.device->family = AF_UNIX;
    port.device->type = SOCK_STREAM;
    PeripheralIO* serial = port_active(0);
    port_set_active(0, &port);
    g_params.pp[0].port_mode = 1; // one direction: the device's replies are not read

    const std::string data = pattern(3 << 20);
    std::string copied;
    auto drain = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof buf)) > 0)
            copied.append(buf, size_t(n));
    };
    int fd = connect_client(9100);
    ASSERT_GE(fd, 0);
    size_t off = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            off = send_some(fd, data, off);
            drain();
            return off == data.size();
        },
        20000));
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump_until(
        [&] {
            drain();
            std::string ignored;
            return !receive(fd, &ignored);
        },
        20000));
    close(fd);
    ASSERT_TRUE(pump_until([] { return finished_jobs().size() == 1; }));
    drain();
    EXPECT_TRUE(copied == data) << "copied " << copied.size() << " bytes";
    EXPECT_EQ(finished_jobs()[0]->bytes, data.size());
    EXPECT_EQ(finished_jobs()[0]->state, JOB_COMPLETED);
    EXPECT_EQ(print_channel()->peer_ipv4, INADDR_LOOPBACK);
    EXPECT_FALSE(port.device->linked) << "the device Socket left the dispatcher";

    port_set_active(0, serial);
    sock_delete(port.device);
    close(sv[1]);
}
