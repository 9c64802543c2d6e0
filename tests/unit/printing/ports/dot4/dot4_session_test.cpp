// The IEEE 1284.4 session against a scripted printer on a fake physical port: the transaction
// packets sent and answered, credit both ways, the errors that end a session, the packet pool,
// the service-name walk, disconnect with owners waiting, and the variant detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "printing/ports/dot4/dot4_session.h"
#include "printing/ports/ports_fixture.h"
#include "printing/ports/dot4/dot4_pool_count.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

std::string be16(int v) {
    return bytes({(v >> 8) & 0xFF, v & 0xFF});
}

std::string txn(const std::string& payload, int credit = 1) {
    return bytes({0, 0, 0, int(payload.size() + 6), credit, 0}) + payload;
}

// The physical port: what the session writes is cut into packets for the scripted printer,
// whose answers land in the port's receive ring.
struct Link : PeripheralIO {
    Dot4Reader reader;
    std::vector<std::string> sent;
    std::function<void(Link*, const std::string&)> printer;
    bool refuse = false;
};

Link* as_link(PeripheralIO* p) {
    return static_cast<Link*>(p);
}

void to_host(Link* l, const std::string& data) {
    ring_append(l, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

const PortOps& link_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.online = [](PeripheralIO* p) { return int(p->connected); };
        o.ready = [](PeripheralIO*, int, intptr_t) { return 1; };
        o.write_unit = [](PeripheralIO*) { return 512; };
        o.read_unit = [](PeripheralIO*) { return 512; };
        o.flush = [](PeripheralIO*, Ticks) {};
        o.enqueue = [](PeripheralIO* p, Buffer* rec) {
            Link* l = as_link(p);
            if (l->refuse) return 0;
            l->reader.feed(rec->data, size_t(rec->length));
            buffer_release(rec);
            std::string packet;
            while (l->reader.next(&packet)) {
                l->sent.push_back(packet);
                if (l->printer) l->printer(l, packet);
            }
            return 1;
        };
        return o;
    }();
    return ops;
}

// A printer that answers every transaction: its services by name, `open_credit` credits on
// each OpenChannel, `granted` on each CreditRequest; `silent` commands get no answer.
struct Printer {
    std::map<std::string, int> services{{"PRINT", 2}, {"ECHO", 7}};
    int open_credit = 2;
    int granted = 0;
    std::vector<int> silent;
    std::string printed;

    void operator()(Link* l, const std::string& packet) {
        const auto* p = reinterpret_cast<const uint8_t*>(packet.data()) + 6;
        size_t n = packet.size() - 6;
        if (packet[0] != 0 || packet[1] != 0) {
            printed += packet.substr(6);
            return;
        }
        int cmd = p[0];
        if (cmd & 0x80) return; // the host's answer to a command of ours
        for (int s : silent)
            if (s == cmd) return;
        std::string r = bytes({cmd | 0x80, 0});
        switch (cmd) {
        case DOT4_INIT:
            r += char(p[1]);
            break;
        case DOT4_OPEN_CHANNEL:
            r += bytes({p[1], p[2]}) + be16(512 + 6) + be16(512 + 6);
            r += n >= 11 ? be16(open_credit) : be16(0xFFFF) + be16(open_credit);
            break;
        case DOT4_CLOSE_CHANNEL:
        case DOT4_CREDIT:
            r += bytes({p[1], p[2]});
            break;
        case DOT4_CREDIT_REQUEST:
            r += bytes({p[1], p[2]}) + be16(granted);
            break;
        case DOT4_GET_SOCKET_ID: {
            std::string name(reinterpret_cast<const char*>(p + 1), n - 1);
            auto it = services.find(name);
            r = bytes({0x89, it == services.end() ? 1 : 0, it == services.end() ? 0 : it->second});
            r += name;
            break;
        }
        case DOT4_GET_SERVICE_NAME:
            r = bytes({0x8A, 1, p[1]});
            break;
        default:
            break;
        }
        to_host(l, txn(r));
    }
};

class Dot4SessionTest : public PortsTest {
  protected:
    static inline Ticks now = 0;
    static Ticks fake_clock() { return now; }

    void SetUp() override {
        PortsTest::SetUp();
        now = 1000;
        clock_set_source(fake_clock);
        set_product("U");
        link_ = new Link;
        pio_construct(link_, 0, 0, "link");
        link_->ops = &link_ops();
        link_->kind = PORT_KIND_USB;
        link_->connected = 1;
        link_->printer = [this](Link* l, const std::string& pk) { printer_(l, pk); };
        port_set_physical(0, link_);
        pool_free_ = dot4_pool_count();
    }
    void TearDown() override {
        task_kernel_reset();
        port_tables_init();
        // Every session still up is torn down and freed; the tasks inside them are gone.
        for (Dot4Session* s : sessions_) {
            s->disconnect();
            s->inside = 0;
        }
        dot4_sweep();
        delete link_;
        clock_set_source(nullptr);
        PortsTest::TearDown();
    }
    static void tick_pass() {
        now += 1;
        pass();
    }
    static bool run_until(const std::function<bool()>& done) {
        return run_passes_until(tick_pass, done, 5000);
    }
    // Makes a session of the variant and connects it in a task; the session.
    Dot4Session* connect(int variant = DOT4_PLAIN) {
        auto* s = static_cast<Dot4Session*>(dot4_session_new(variant, link_));
        sessions_.push_back(s);
        port_set_active(0, s);
        bool done = false;
        std::function<void()> fn = [&] {
            s->connect(reinterpret_cast<intptr_t>(link_));
            done = true;
        };
        spawn(&fn);
        EXPECT_TRUE(run_until([&] { return done; }));
        return s;
    }
    // Disconnects a session in a task, as the port daemon does; the sweep frees it later.
    void tear_down(Dot4Session* s) {
        port_set_active(0, port_placeholder());
        in_task([&] { s->disconnect(); });
        sessions_.erase(std::find(sessions_.begin(), sessions_.end(), s));
    }
    // Runs fn in a task until it returns.
    void in_task(const std::function<void()>& body) {
        bool done = false;
        std::function<void()> fn = [&] {
            body();
            done = true;
        };
        spawn(&fn);
        ASSERT_TRUE(run_until([&] { return done; }));
    }
    std::vector<std::string> commands_sent() const {
        std::vector<std::string> out;
        for (const std::string& p : link_->sent)
            if (p[0] == 0 && p[1] == 0) out.push_back(p);
        return out;
    }

    Link* link_ = nullptr;
    std::vector<Dot4Session*> sessions_;
    Printer printer_;
    int pool_free_ = 0;
};

TEST_F(Dot4SessionTest, ConnectSendsInitFindsServicesAndOpensThePrintChannel) {
    Dot4Session* s = connect();
    ASSERT_TRUE(s->connected);
    auto sent = commands_sent();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0], txn(bytes({0x00, 0x20})));
    EXPECT_EQ(sent[1], txn(std::string(1, 0x09) + "PRINT"));
    EXPECT_EQ(sent[2], txn(std::string(1, 0x09) + "SNMP"));
    EXPECT_EQ(sent[3], txn(std::string(1, 0x09) + "ECHO"));
    // OpenChannel of 15 bytes: sockets, both sizes (payload + 6), largest credit 0xFFFF.
    EXPECT_EQ(sent[4], txn(bytes({0x01, 2, 2}) + be16(518) + be16(518) + be16(0xFFFF)));
    EXPECT_EQ(sent[4].size(), 15u);
    EXPECT_EQ(s->print_socket, 2);
    EXPECT_EQ(s->management_socket, 0); // a GetSocketID for an unknown service gives 0
    EXPECT_EQ(dot4_pool_count(), pool_free_);
}

// After connect the print channel of a USB printer is closed again: the session still serves
// the other channels (ready without the write bit) but is not ready for job data.
TEST_F(Dot4SessionTest, ReadyForChannelsWithoutAnOpenPrintChannel) {
    Dot4Session* s = connect();
    ASSERT_TRUE(s->connected);
    ASSERT_EQ(s->print, nullptr);
    EXPECT_EQ(s->ready(0, 0), 1);
    EXPECT_EQ(s->ready(PORT_READ, 0), 1);
    EXPECT_EQ(s->ready(PORT_WRITE, 0), 0);
    tear_down(s);
    EXPECT_EQ(s->ready(0, 0), 0);
}

TEST_F(Dot4SessionTest, D4FormsOfInitOpenChannelAndCreditRequest) {
    Dot4Session* s = connect(DOT4_D4);
    ASSERT_TRUE(s->connected);
    auto sent = commands_sent();
    EXPECT_EQ(sent[0], txn(bytes({0x00, 0x10})));
    const std::string* open = nullptr;
    for (const std::string& p : sent)
        if (p[6] == DOT4_OPEN_CHANNEL) open = &p;
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(*open, txn(bytes({0x01, 2, 2}) + be16(518) + be16(518) + be16(0) + be16(0)));
    EXPECT_EQ(open->size(), 17u);
    int h = -1;
    printer_.granted = 3;
    in_task([&] {
        h = s->open(PORT_WRITE, DOT4_CODE_PRINT);
        Dot4Channel* c = dot4_channel_of(s, h);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(s->dot4->credit_request(s, c, 16), 1);
        EXPECT_EQ(c->credit, 2 + 3);
    });
    EXPECT_EQ(commands_sent().back(), txn(bytes({0x04, 2, 2}) + be16(16) + be16(0xFFFF)));
}

TEST_F(Dot4SessionTest, CreditFlowsBothWays) {
    Dot4Session* s = connect();
    printer_.open_credit = 2;
    int h = -1;
    int wrote = -1;
    std::function<void()> writer = [&] {
        h = s->open(PORT_WRITE, DOT4_CODE_PRINT);
        Buffer b;
        buffer_alloc(&b, 3 * 512);
        memset(b.data, 'a', 3 * 512);
        b.length = 3 * 512;
        wrote = s->write(h, &b, 0);
    };
    spawn(&writer);
    // Two packets go out on the two credits; the third waits until the printer gives more.
    ASSERT_TRUE(run_until([&] { return printer_.printed.size() == 1024; }));
    for (int i = 0; i < 50; ++i)
        tick_pass();
    EXPECT_EQ(printer_.printed.size(), 1024u);
    EXPECT_EQ(wrote, -1);
    to_host(link_, txn(bytes({0x03, 2, 2}) + be16(1)));
    ASSERT_TRUE(run_until([&] { return wrote == 1; }));
    EXPECT_EQ(printer_.printed, std::string(3 * 512, 'a'));
    // The printer's Credit was answered, and the first packet carried the host's one credit.
    EXPECT_EQ(commands_sent().back(), txn(bytes({0x83, 0, 2, 2})));
    std::vector<std::string> data;
    for (const std::string& p : link_->sent)
        if (p[0] == 2) data.push_back(p);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0][4], 1);
    EXPECT_EQ(data[1][4], 0);
}

struct FaultCase {
    const char* what;
    std::string from_printer;
    int error;
};

TEST_F(Dot4SessionTest, PacketsThatEndTheSession) {
    const FaultCase cases[] = {
        {"length below the header", bytes({2, 2, 0, 4, 0, 0}), DOT4_ERR_BAD_LENGTH},
        {"transaction payload over 64 bytes", txn(std::string(65, '\x03')), DOT4_ERR_BAD_LENGTH},
        {"data for an unknown channel", bytes({9, 9, 0, 7, 0, 0, 'x'}), DOT4_ERR_UNKNOWN_CHANNEL},
        {"reply nobody waits for", txn(bytes({0x89, 0, 2})), DOT4_ERR_UNKNOWN_CHANNEL},
        {"Error from the printer", txn(bytes({0x7F, 0, 0, 0x42}), 0), 0x42},
    };
    for (const FaultCase& c : cases) {
        link_->sent.clear();
        Dot4Session* s = connect();
        ASSERT_TRUE(s->connected) << c.what;
        to_host(link_, c.from_printer);
        ASSERT_TRUE(run_until([&] { return !s->connected; })) << c.what;
        EXPECT_EQ(s->error, c.error) << c.what;
        if (c.error == int(DOT4_ERR_UNKNOWN_CHANNEL)) {
            EXPECT_EQ(link_->sent.back(), txn(bytes({0x7F, 0, 0, 0x84}), 0)) << c.what;
        }
        tear_down(s);
        link_->connected = 1;
    }
}

TEST_F(Dot4SessionTest, ALengthBeyondWhatArrivedWaitsForTheRest) {
    Dot4Session* s = connect();
    to_host(link_, bytes({0, 0, 0, 10, 1, 0, 0x83, 0}));
    for (int i = 0; i < 20; ++i)
        tick_pass();
    EXPECT_TRUE(s->connected);
    EXPECT_EQ(link_->rx_count, 2); // the header is taken, the payload waits whole
    to_host(link_, bytes({2, 2}));
    for (int i = 0; i < 5; ++i)
        tick_pass();
    EXPECT_EQ(link_->rx_count, 0);
    EXPECT_TRUE(s->connected); // a Credit reply nobody waited for is dropped
}

TEST_F(Dot4SessionTest, RecordsTheDriverRefusesGoBackToThePool) {
    Dot4Session* s = connect();
    link_->refuse = true;
    // The printer's Credit request is answered from the main loop; the port refuses it.
    in_task([&] { s->open(PORT_WRITE, DOT4_CODE_ECHO); });
    for (int i = 0; i < 3; ++i) {
        to_host(link_, txn(bytes({0x04, 2, 2}) + be16(1)));
        tick_pass();
    }
    EXPECT_EQ(dot4_pool_count(), pool_free_);
}

TEST_F(Dot4SessionTest, ServiceNameWalkStopsAtTheFirstTimeOut) {
    printer_.silent = {DOT4_GET_SERVICE_NAME};
    link_->brand = 1; // HP: services are found by GetServiceName, socket by socket
    Dot4Session* s = connect();
    EXPECT_FALSE(s->connected);
    int asked = 0;
    for (const std::string& p : commands_sent())
        asked += p[6] == DOT4_GET_SERVICE_NAME;
    // One unanswered request per service name (PRINT, HP-MESSAGE, HP-SCAN, ECHO), not 254.
    EXPECT_EQ(asked, 4);
}

TEST_F(Dot4SessionTest, DisconnectWakesAnOwnerWaitingInARead) {
    Dot4Session* s = connect();
    int got = 99;
    std::function<void()> reader = [&] {
        int h = s->open(PORT_READ, DOT4_CODE_ECHO);
        uint8_t buf[16];
        got = s->read(h, buf, sizeof buf, 0); // no time-out
        s->close(h);
    };
    spawn(&reader);
    auto echo_owned = [&] {
        for (const Dot4Channel& c : s->channels)
            if (c.in_use && c.code == DOT4_CODE_ECHO && c.owner >= 0) return true;
        return false;
    };
    ASSERT_TRUE(run_until([&] { return echo_owned() && s->inside > 0; }));
    EXPECT_EQ(got, 99);
    tear_down(s);
    ASSERT_TRUE(run_until([&] { return got != 99; }));
    EXPECT_EQ(got, -1);
    ASSERT_TRUE(run_until([&] { return s->inside == 0; })); // the sweep may free it now
}

// The printer goes away while a job's request for credit waits (here for a free record): the
// port daemon tears the session down and makes a new one, which sweeps the old ones; the old
// session stays until the writer has left it.
TEST_F(Dot4SessionTest, SessionTornDownUnderAWriterWaitingForCreditOutlivesTheWrite) {
    Dot4Session* s = connect();
    printer_.open_credit = 1;
    int wrote = -1;
    std::function<void()> writer = [&] {
        int h = s->open(PORT_WRITE, DOT4_CODE_PRINT);
        Buffer b;
        buffer_alloc(&b, 2 * 512);
        memset(b.data, 'a', 2 * 512);
        b.length = 2 * 512;
        wrote = s->write(h, &b, 0);
        if (!wrote) buffer_release(&b);
    };
    spawn(&writer);
    ASSERT_TRUE(run_until(
        [&] { return printer_.printed.size() == 512 && s->print->state == DOT4_WAIT_CREDIT; }));
    std::vector<Dot4Record*> held;
    while (Dot4Record* r = dot4_packet_take())
        held.push_back(r);
    ASSERT_TRUE(run_until([&] { return s->print->state != DOT4_WAIT_CREDIT; }));
    for (int i = 0; i < 10; ++i)
        tick_pass();  // the request for credit waits for a record
    s->connected = 0; // the link is gone
    link_->connected = 0;
    tear_down(s);
    ASSERT_GT(s->inside, 0);
    dot4_sweep();
    EXPECT_GT(s->inside, 0); // not freed under the writer
    for (Dot4Record* r : held)
        dot4_packet_put(r);
    ASSERT_TRUE(run_until([&] { return wrote != -1; }));
    EXPECT_EQ(wrote, 0);
    EXPECT_EQ(s->inside, 0);
    dot4_sweep();
}

TEST_F(Dot4SessionTest, APacketBeyondTheFreeBuffersEndsTheSession) {
    Dot4Session* s = connect();
    int h = -1;
    in_task([&] { h = s->open(PORT_READ, DOT4_CODE_ECHO); });
    Dot4Channel* c = dot4_channel_of(s, h);
    ASSERT_NE(c, nullptr);
    dot4_channel_buffers(c, 3); // four receive buffers
    for (int i = 0; i < 4; ++i)
        to_host(link_, bytes({7, 7, 0, 7, 0, 0, 'a' + i}));
    for (int i = 0; i < 5; ++i)
        tick_pass();
    EXPECT_EQ(c->q_count, 4);
    EXPECT_TRUE(s->connected);
    // A fifth packet finds no free buffer: the printer broke the credit it was given.
    to_host(link_, bytes({7, 7, 0, 7, 0, 0, 'e'}));
    ASSERT_TRUE(run_until([&] { return !s->connected; }));
    EXPECT_EQ(s->error, DOT4_ERR_NO_BUFFER);
}

// A write that no credit lets out within its time-out: job data on the print channel leaves
// the job on the port not complete; a request on another channel (the status query of a job
// that waits for the port) takes nothing from that job.
struct WriteLossCase {
    const char* name;
    int code;  // the channel written
    bool lost; // port_data_lost afterwards
};

class Dot4WriteLossTest : public Dot4SessionTest,
                          public ::testing::WithParamInterface<WriteLossCase> {};

TEST_P(Dot4WriteLossTest, OnlyJobDataThatNeverWentOutIsLost) {
    const WriteLossCase& c = GetParam();
    printer_.services["SNMP"] = 4; // the management channel
    printer_.open_credit = 0;      // and every CreditRequest is granted none
    Dot4Session* s = connect();
    ASSERT_TRUE(s->connected);
    ASSERT_FALSE(port_data_lost(0));
    int wrote = -1;
    in_task([&] {
        int h = s->open(PORT_WRITE, c.code);
        ASSERT_GE(h, 0);
        Buffer b;
        ASSERT_TRUE(buffer_alloc(&b, 16));
        memset(b.data, 'r', 16);
        b.length = 16;
        wrote = s->write(h, &b, 50);
        if (!wrote) buffer_release(&b);
        s->close(h);
    });
    EXPECT_EQ(wrote, 0);
    EXPECT_TRUE(s->connected);
    EXPECT_EQ(printer_.printed, "");
    EXPECT_EQ(port_data_lost(0), c.lost);
}

INSTANTIATE_TEST_SUITE_P(Channels, Dot4WriteLossTest,
                         ::testing::Values(WriteLossCase{"print", DOT4_CODE_PRINT, true},
                                           WriteLossCase{"management", DOT4_CODE_MANAGEMENT, false},
                                           WriteLossCase{"echo", DOT4_CODE_ECHO, false}),
                         [](const ::testing::TestParamInfo<WriteLossCase>& info) {
                             return std::string(info.param.name);
                         });

// The printer opens socket 7 ("ECHO"): OpenChannel with 64-byte payloads both ways.
std::string printer_opens_echo() {
    return txn(bytes({0x01, 7, 7}) + be16(0x46) + be16(0x46) + be16(0xFFFF));
}

// The echo channel the printer opened and the echo task took, or null.
Dot4Channel* echo_channel(Dot4Session* s) {
    for (Dot4Channel& c : s->channels)
        if (c.in_use && c.primary == 7 && c.secondary == 7 && c.owner >= 0 &&
            c.state == DOT4_IDLE && c.buffers > 0)
            return &c;
    return nullptr;
}

TEST_F(Dot4SessionTest, APrinterThatOpensTheEchoChannelGetsCreditAndAnEcho) {
    Dot4Session* s = connect();
    ASSERT_TRUE(s->connected);
    link_->sent.clear();
    to_host(link_, printer_opens_echo());
    // The reply (the smaller sizes, no credit yet), then a Credit for the channel's receive
    // buffer from the task that serves it.
    ASSERT_TRUE(run_until([&] { return echo_channel(s) != nullptr; }));
    ASSERT_EQ(commands_sent().size(), 2u);
    EXPECT_EQ(commands_sent()[0],
              txn(bytes({0x81, 0, 7, 7}) + be16(0x46) + be16(0x46) + be16(0xFFFF) + be16(0)));
    EXPECT_EQ(commands_sent()[1], txn(bytes({0x03, 7, 7}) + be16(1)));
    int channels = 0;
    for (const Dot4Channel& c : s->channels)
        channels += c.in_use && c.primary == 7;
    EXPECT_EQ(channels, 1);
    // The printer's data (with one credit for the host) comes back unchanged.
    to_host(link_, bytes({7, 7, 0, 16, 1, 0}) + "hello echo");
    ASSERT_TRUE(run_until([&] { return printer_.printed == "hello echo"; }));
    const std::string& echo = link_->sent.back();
    EXPECT_EQ(echo.substr(0, 4), bytes({7, 7, 0, 16}));
    EXPECT_EQ(echo.substr(5), bytes({0}) + "hello echo");
    for (int i = 0; i < 20; ++i)
        tick_pass();
    EXPECT_TRUE(s->connected);
    EXPECT_EQ(s->error, 0);
}

// The printer's own transactions, answered with exact packets while its echo channel is open.
struct PrinterCommandCase {
    const char* what;
    std::string from_printer;
    std::string reply;
    bool stays_connected;
    bool echo_channel_stays;
    bool marks_first_start; // the physical port waits for the printer at its next connect
};

TEST_F(Dot4SessionTest, TransactionsThePrinterStarts) {
    const PrinterCommandCase cases[] = {
        // Init is refused (result 1, revision 0x20): the system opens the link itself.
        {"Init", txn(bytes({0x00, 0x20})), txn(bytes({0x80, 1, 0x20})), true, true, false},
        // The channel's owed credit (none: the Credit after the open gave it) is granted.
        {"CreditRequest", txn(bytes({0x04, 7, 7}) + be16(1)), txn(bytes({0x84, 0, 7, 7}) + be16(0)),
         true, true, false},
        {"CloseChannel", txn(bytes({0x02, 7, 7})), txn(bytes({0x82, 0, 7, 7})), true, false, false},
        {"Exit", txn(bytes({0x08})), txn(bytes({0x88, 0})), false, false, true},
    };
    for (const PrinterCommandCase& c : cases) {
        link_->first_start = 0; // the physical port has connected before
        Dot4Session* s = connect();
        ASSERT_TRUE(s->connected) << c.what;
        to_host(link_, printer_opens_echo());
        ASSERT_TRUE(run_until([&] { return echo_channel(s) != nullptr; })) << c.what;
        link_->sent.clear();
        to_host(link_, c.from_printer);
        ASSERT_TRUE(run_until([&] { return !link_->sent.empty(); })) << c.what;
        EXPECT_EQ(link_->sent.front(), c.reply) << c.what;
        for (int i = 0; i < 20; ++i)
            tick_pass();
        EXPECT_EQ(bool(s->connected), c.stays_connected) << c.what;
        EXPECT_EQ(s->error, 0) << c.what;
        EXPECT_EQ(echo_channel(s) != nullptr, c.echo_channel_stays) << c.what;
        EXPECT_EQ(bool(link_->first_start), c.marks_first_start) << c.what;
        tear_down(s);
        link_->connected = 1;
    }
}

struct DetectCase {
    const char* maker;
    const char* id;
    int kind;
    int ecp;
    int layer;
};

TEST(Dot4Detect, VariantFromTheDeviceId) {
    const DetectCase cases[] = {
        {"HP", "MFG:hp;CMD:PCL;1284.4DL:4d,4e,1;", PORT_KIND_USB, 1, 1},
        {"HP without 1284.4DL", "MFG:hp;CMD:PCL;", PORT_KIND_USB, 1, 3},
        {"HP parallel, ECP off", "MFG:hp;CMD:PCL;1284.4DL:4d,4e,1;", PORT_KIND_LPT, 0, 3},
        {"Epson D4", "MFG:EPSON;CMD:ESCPL2,BDC,D4;", PORT_KIND_USB, 1, 2},
        {"Epson D4L3", "MFG:EPSON;CMD:ESCPL2,D4L3,BDC;", PORT_KIND_USB, 1, 2},
        {"Epson D4 with a digit", "MFG:EPSON;CMD:D42,BDC;", PORT_KIND_USB, 1, 2},
        {"Epson D4 in a word", "MFG:EPSON;CMD:ESCPL2,XD4Y;", PORT_KIND_USB, 1, 3},
        {"Epson D4 before a letter", "MFG:EPSON;CMD:D4X,BDC;", PORT_KIND_USB, 1, 3},
        {"Halvern ZELO", "MFG:HALVERN;CMD:ZPL,ZELO;", PORT_KIND_USB, 1, 5},
        {"ZELO on parallel", "MFG:HALVERN;CMD:ZPL,ZELO;", PORT_KIND_LPT, 1, 4},
        {"Other maker", "MFG:Acme;CMD:PCL,D4;", PORT_KIND_USB, 1, 3},
    };
    for (const DetectCase& c : cases) {
        PeripheralIO p;
        pio_construct(&p, 0, 0, nullptr);
        p.kind = c.kind;
        g_params.pp[0].ecp = uint8_t(c.ecp);
        std::string reply = std::string(1, '\0') + char(strlen(c.id) + 2) + c.id;
        device_id_store(&p, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        scan_device_id(&p);
        EXPECT_EQ(dot4_detect(&p), c.layer) << c.maker;
        pio_destroy(&p);
    }
}

} // namespace
