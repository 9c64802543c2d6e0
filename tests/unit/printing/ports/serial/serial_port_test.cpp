// The serial port: line settings, and the port end to end against a pseudo-terminal whose
// master side plays the printer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "../ports_fixture.h"
#include "printing/ports/serial/serial_port.h"

namespace {

// ---- Line settings -------------------------------------------------------------------------

struct LineCase {
    const char* name;
    int32_t baudrate;
    const char* parity;
    uint16_t databits;
    uint16_t stopbits;
    const char* flow;
    speed_t speed;
    tcflag_t cflag_bits; // besides speed, CREAD and CLOCAL
    tcflag_t iflag;
};

TEST(SerialLine, SettingsFromThePortParameters) {
    const LineCase cases[] = {
        {"plain 9600", 9600, "none", 8, 1, "none", B9600, CS8, 0},
        {"unlisted rate", 7200, "none", 8, 1, "none", B9600, CS8, 0},
        {"150", 150, "none", 8, 1, "none", B150, CS8, 0},
        {"300", 300, "none", 8, 1, "none", B300, CS8, 0},
        {"600", 600, "none", 8, 1, "none", B600, CS8, 0},
        {"1200", 1200, "none", 8, 1, "none", B1200, CS8, 0},
        {"1800", 1800, "none", 8, 1, "none", B1800, CS8, 0},
        {"2400", 2400, "none", 8, 1, "none", B2400, CS8, 0},
        {"4800", 4800, "none", 8, 1, "none", B4800, CS8, 0},
        {"19200", 19200, "none", 8, 1, "none", B19200, CS8, 0},
        {"38400", 38400, "none", 8, 1, "none", B38400, CS8, 0},
        {"57600", 57600, "none", 8, 1, "none", B57600, CS8, 0},
        {"115200", 115200, "none", 8, 1, "none", B115200, CS8, 0},
        {"even", 9600, "even", 8, 1, "none", B9600, CS8 | PARENB, INPCK | ISTRIP},
        {"e alone", 9600, "e", 8, 1, "none", B9600, CS8 | PARENB, INPCK | ISTRIP},
        {"upper-case E", 9600, "Even", 8, 1, "none", B9600, CS8, 0},
        {"odd", 9600, "odd", 8, 1, "none", B9600, CS8 | PARENB | PARODD, INPCK | ISTRIP},
        {"no parity text", 9600, nullptr, 8, 1, "none", B9600, CS8, 0},
        {"5 bits", 9600, "none", 5, 1, "none", B9600, CS5, 0},
        {"6 bits", 9600, "none", 6, 1, "none", B9600, CS6, 0},
        {"7 bits", 9600, "none", 7, 1, "none", B9600, CS7, 0},
        {"9 bits", 9600, "none", 9, 1, "none", B9600, CS8, 0},
        {"2 stop bits", 9600, "none", 8, 2, "none", B9600, CS8 | CSTOPB, 0},
        {"xon", 9600, "none", 8, 1, "xon", B9600, CS8, IXON | IXANY | IXOFF},
        {"both", 9600, "none", 8, 1, "both", B9600, CS8, IXON | IXANY | IXOFF},
        {"hw", 9600, "none", 8, 1, "hw", B9600, CS8, 0},
        {"no flow text", 9600, "none", 8, 1, nullptr, B9600, CS8, 0},
    };
    termios read{};
    read.c_iflag = ICRNL | IXON;
    read.c_oflag = OPOST | ONLCR;
    read.c_lflag = ICANON | ECHO | ISIG;
    read.c_cflag = B38400 | CS7 | HUPCL;
    read.c_cc[VMIN] = 3;
    read.c_cc[VTIME] = 7;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpParams pp{};
        pp.baudrate = c.baudrate;
        pp.parity = const_cast<char*>(c.parity);
        pp.databits = c.databits;
        pp.stopbits = c.stopbits;
        pp.flowcontrol = const_cast<char*>(c.flow);
        termios out{};
        serial_line_settings(read, pp, &out);
        EXPECT_EQ(out.c_cflag, c.speed | CREAD | CLOCAL | c.cflag_bits);
        EXPECT_EQ(out.c_iflag, c.iflag);
        EXPECT_EQ(out.c_oflag, 0u);
        EXPECT_EQ(out.c_lflag, 0u);
        EXPECT_EQ(cfgetospeed(&out), c.speed);
        EXPECT_EQ(out.c_cc[VMIN], 3); // control characters stay as read
        EXPECT_EQ(out.c_cc[VTIME], 7);
    }
}

// ---- The port against a pseudo-terminal ---------------------------------------------------------

Buffer heap_record(const std::string& bytes) {
    Buffer b;
    buffer_alloc(&b, static_cast<intptr_t>(bytes.size()));
    memcpy(b.data, bytes.data(), bytes.size());
    b.length = static_cast<intptr_t>(bytes.size());
    return b;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    s[0] = 0x11; // the flow-control bytes travel as data when flow control is off
    s[1] = 0x13;
    return s;
}

class SerialPortTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_name_ = ptsname(master_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        std::filesystem::create_symlink(slave_name_, path("/dev/ttyS1"));
        set_product("S");
        PpParams& pp = g_params.pp[0];
        pp.baudrate = 9600;
        pp.parity = const_cast<char*>("none");
        pp.databits = 8;
        pp.stopbits = 1;
        pp.flowcontrol = const_cast<char*>("none");
    }
    void TearDown() override {
        task_kernel_reset();
        if (port_) {
            port_tables_init();
            serial_port_destroy(port_);
            pio_destroy(port_);
            port_free(port_);
        }
        if (master_ >= 0) ::close(master_);
        PortsTest::TearDown();
    }
    void open_port() {
        port_ = static_cast<SerialPort*>(serial_port_new(0, 0));
        port_set_physical(0, port_);
        port_->connect(0);
    }
    // Everything the printer has received so far.
    void drain_master() {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return;
            printed_.append(buf, static_cast<size_t>(n));
        }
    }
    void printer_sends(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Writes what the device takes of the bytes still to send (non-blocking).
    void feed() {
        while (!pending_.empty()) {
            ssize_t n = ::write(master_, pending_.data(), pending_.size());
            if (n <= 0) return;
            pending_.erase(0, static_cast<size_t>(n));
        }
    }
    // The printer stops the line with XOFF (flow control "xon" must be on): true once the line
    // discipline holds output back, seen as no room for writing through a descriptor of our own.
    bool stop_line() {
        printer_sends("\x13");
        int probe = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) return false;
        bool stopped = false;
        for (int k = 0; k < 2000 && !stopped; ++k) {
            pollfd p{probe, POLLOUT, 0};
            stopped = ::poll(&p, 1, 0) == 0;
            if (!stopped) usleep(1000);
        }
        ::close(probe);
        return stopped;
    }
    // Waits until the printer has received `size` bytes in all.
    bool printed_reaches(size_t size) {
        for (int k = 0; k < 5000 && printed_.size() < size; ++k) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 1);
            drain_master();
        }
        return printed_.size() >= size;
    }
    // Runs a job that writes the records and closes the port; true when everything arrived.
    bool print(const std::vector<std::string>& pieces) {
        std::string expected;
        for (auto& s : pieces)
            expected += s;
        bool done = false;
        std::function<void()> job = [&] {
            int h = port_->open(PORT_WRITE, 0);
            for (auto& s : pieces) {
                Buffer rec = heap_record(s);
                if (port_->write(h, &rec, 0) != 1) buffer_release(&rec);
            }
            port_->close(h);
            done = true;
        };
        spawn(&job, "job");
        bool ok = pump_until(
            [&] {
                drain_master();
                return done && printed_.size() >= expected.size();
            },
            20000);
        EXPECT_EQ(printed_.size(), expected.size());
        EXPECT_TRUE(printed_ == expected) << "printed bytes differ";
        return ok;
    }
    int master_ = -1;
    std::string slave_name_;
    SerialPort* port_ = nullptr;
    std::string printed_;
    std::string pending_; // bytes the printer still has to send
};

TEST_F(SerialPortTest, OpensTheLineWithTheParameterSettings) {
    PpParams& pp = g_params.pp[0];
    pp.baudrate = 19200;
    pp.parity = const_cast<char*>("even");
    pp.databits = 7;
    pp.stopbits = 2;
    pp.flowcontrol = const_cast<char*>("xon");
    open_port();
    ASSERT_GE(port_->fd, 0);
    EXPECT_EQ(port_->kind, PORT_KIND_SERIAL);
    EXPECT_STREQ(port_->kind_name, "serial");
    EXPECT_STREQ(port_->path, "/dev/ttyS1");
    EXPECT_EQ(port_->connected, 1);
    // What the device itself now holds, read through a descriptor of our own.
    int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_EQ(t.c_iflag & (IXON | IXANY | IXOFF), static_cast<tcflag_t>(IXON | IXANY | IXOFF));
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // A pseudo-terminal always keeps 8 bits without parity; the port asked for these.
    EXPECT_EQ(port_->settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(port_->settings.c_cflag & PARENB);
    EXPECT_FALSE(port_->settings.c_cflag & PARODD);
}

TEST_F(SerialPortTest, MissingDeviceLeavesThePortUnconnected) {
    std::filesystem::remove(path("/dev/ttyS1"));
    open_port();
    EXPECT_EQ(port_->fd, -1);
    EXPECT_EQ(port_->connected, 0);
    Buffer rec = heap_record("x");
    EXPECT_EQ(port_->enqueue(&rec), 0);
    buffer_release(&rec);
}

TEST_F(SerialPortTest, NonTerminalDeviceIsClosedAgain) {
    std::filesystem::remove(path("/dev/ttyS1"));
    std::filesystem::create_symlink("/dev/null", path("/dev/ttyS1"));
    open_port();
    EXPECT_EQ(port_->fd, -1); // tcgetattr failed
    EXPECT_EQ(port_->connected, 0);
}

TEST_F(SerialPortTest, StatusAndUnits) {
    open_port();
    int32_t word = -1;
    EXPECT_EQ(port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word)), 0);
    EXPECT_EQ(word, 0);
    char text[32];
    PortTextBuffer out{text, sizeof text};
    EXPECT_EQ(port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&out)), 0);
    EXPECT_STREQ(text, "serial status: ");
    const char* id = nullptr;
    EXPECT_EQ(port_->control(0, PCTL_DEVICE_ID, reinterpret_cast<intptr_t>(&id)), 0);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(port_->online(), 1);
    EXPECT_EQ(port_->ops->write_unit(port_), 8192);
    EXPECT_EQ(port_->ops->read_unit(port_), 8192);
    port_set_active(0, port_);
    EXPECT_EQ(port_status_word(0), 0); // through the port-by-index interface
}

TEST_F(SerialPortTest, ReadyRefusesWritesWithEightRecordsQueued) {
    g_params.pp[0].flowcontrol = const_cast<char*>("xon");
    open_port();
    ASSERT_TRUE(stop_line()); // the line takes nothing: every record stays queued
    std::vector<Buffer> recs;
    for (int k = 0; k < SERIAL_QUEUE_MAX; ++k) {
        EXPECT_EQ(port_->ready(PORT_WRITE, 0), 1);
        recs.push_back(heap_record("abc"));
        EXPECT_EQ(port_->enqueue(&recs.back()), 1);
        pass();
    }
    EXPECT_EQ(port_->q_count, SERIAL_QUEUE_MAX);
    EXPECT_EQ(port_->ready(PORT_WRITE, 0), 0);
    EXPECT_EQ(port_->ready(PORT_READ, 0), 1);
    Buffer extra = heap_record("z");
    EXPECT_EQ(port_->enqueue(&extra), 0);
    buffer_release(&extra);
    port_->disconnect(); // empties (and releases) the queue
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(port_->ready(PORT_WRITE, 0), 1);
}

TEST_F(SerialPortTest, RecordForAnIdleLineIsWrittenAtOnce) {
    open_port();
    static int releases;
    releases = 0;
    std::string body = "first byte";
    Buffer rec{reinterpret_cast<uint8_t*>(body.data()),
               static_cast<intptr_t>(body.size()),
               static_cast<intptr_t>(body.size()),
               reinterpret_cast<uint8_t*>(body.data()),
               BUF_REQPOOL,
               [](Buffer*) { ++releases; }};
    ASSERT_EQ(port_->enqueue(&rec), 1);
    // No dispatcher pass in between: the device took it, the queue let it go, and the line
    // is not left in the write set.
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(FD_ISSET(port_->fd, &net_dispatcher()->writefds));
    EXPECT_TRUE(printed_reaches(body.size()));
    EXPECT_EQ(printed_, body);
}

TEST_F(SerialPortTest, A64KiBWriteArrivesExactly) {
    open_port();
    EXPECT_TRUE(print({random_bytes(65536, 1), "tail\r\n"}));
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(port_->lock.count, 0);
}

TEST_F(SerialPortTest, QueuedRecordsLeaveTogetherInOrder) {
    g_params.pp[0].flowcontrol = const_cast<char*>("xon");
    open_port();
    ASSERT_TRUE(stop_line());
    drain_master();
    printed_.clear();
    // Five records queue on the stopped line, the third empty: once it runs again the device
    // takes those before and after it in one write each, in order, each record released as it
    // went.
    std::vector<std::string> texts = {"first ", "second ", "", "fourth ", "fifth"};
    static int releases;
    releases = 0;
    std::vector<std::string> bodies(texts);
    for (auto& body : bodies) {
        Buffer rec{reinterpret_cast<uint8_t*>(body.data()),
                   static_cast<intptr_t>(body.size()),
                   static_cast<intptr_t>(body.size()),
                   reinterpret_cast<uint8_t*>(body.data()),
                   BUF_REQPOOL,
                   [](Buffer*) { ++releases; }};
        ASSERT_EQ(port_->enqueue(&rec), 1);
    }
    ASSERT_EQ(port_->q_count, 5);
    printer_sends("\x11");
    // The queue's length after every pass that changed it: two records left in one pass, the
    // empty one in the next, the last two in the one after.
    std::vector<int> counts;
    ASSERT_TRUE(pump_until([&] {
        if (counts.empty() || counts.back() != port_->q_count) counts.push_back(port_->q_count);
        return port_->q_count == 0;
    }));
    EXPECT_EQ(counts, (std::vector<int>{5, 3, 2, 0}));
    EXPECT_TRUE(printed_reaches(25));
    EXPECT_EQ(printed_, "first second fourth fifth");
    EXPECT_EQ(releases, 5);
}

TEST_F(SerialPortTest, ManyRecordsWaitForRoomInTheQueue) {
    open_port();
    std::vector<std::string> pieces;
    for (int k = 0; k < 40; ++k)
        pieces.push_back(random_bytes(3000, 100 + k));
    EXPECT_TRUE(print(pieces));
}

TEST_F(SerialPortTest, BytesFromThePrinterReachTheOwner) {
    open_port();
    std::string reply = "@PJL INFO STATUS\r\nCODE=10001\r\n" + random_bytes(5000, 7);
    std::string received;
    bool stop = false;
    std::function<void()> reader = [&] {
        int h = port_->open(PORT_READ, 0);
        while (!stop) {
            task_wait(EV_PORT_DATA, 10);
            Buffer chunk;
            while (chunk_take(port_, &chunk)) {
                received.append(reinterpret_cast<const char*>(chunk.data),
                                static_cast<size_t>(chunk.length));
                chunk_consume(port_, &chunk);
            }
        }
        port_->close(h);
    };
    spawn(&reader, "reader");
    ASSERT_TRUE(pump_until([&] { return port_->owner_task >= 0; }));
    pending_ = reply;
    EXPECT_TRUE(pump_until([&] {
        feed();
        return received.size() >= reply.size();
    }));
    EXPECT_TRUE(received == reply);
    stop = true;
    pump_until([&] { return port_->owner_task < 0; });
}

TEST_F(SerialPortTest, FullRingLeavesTheRestInTheDeviceUntilThereIsRoom) {
    open_port();
    std::string reply = random_bytes(12000, 11);
    bool consume = false, stop = false;
    std::string received;
    std::function<void()> reader = [&] {
        int h = port_->open(PORT_READ, 0);
        while (!stop) {
            task_wait(EV_PORT_DATA, 5);
            Buffer chunk;
            while (consume && chunk_take(port_, &chunk)) {
                received.append(reinterpret_cast<const char*>(chunk.data),
                                static_cast<size_t>(chunk.length));
                chunk_consume(port_, &chunk);
            }
        }
        port_->close(h);
    };
    spawn(&reader, "reader");
    ASSERT_TRUE(pump_until([&] { return port_->owner_task >= 0; }));
    pending_ = reply;
    ASSERT_TRUE(pump_until([&] {
        feed();
        return port_->rx_count == RX_RING_MAX;
    }));
    pass();
    EXPECT_FALSE(FD_ISSET(port_->fd, &net_dispatcher()->readfds)); // no busy select
    consume = true;
    EXPECT_TRUE(pump_until([&] {
        feed();
        return received.size() >= reply.size();
    }));
    EXPECT_TRUE(received == reply);
    EXPECT_TRUE(FD_ISSET(port_->fd, &net_dispatcher()->readfds));
    stop = true;
    pump_until([&] { return port_->owner_task < 0; });
}

TEST_F(SerialPortTest, BytesWithoutAnOwnerAreDropped) {
    open_port();
    printer_sends("nobody listens");
    // Dispatcher passes alone read the device into the ring...
    for (int k = 0; k < 2000 && port_->rx_count < 14; ++k)
        net_poll(1);
    ASSERT_EQ(port_->rx_count, 14);
    // ...and the port service drops what arrived while nobody had the port open.
    ports_service_all();
    EXPECT_EQ(port_->rx_count, 0);
    EXPECT_EQ(port_->chunk_count, 0);
}

TEST_F(SerialPortTest, RecordIsReleasedOnceAfterItsLastPartialWrite) {
    open_port();
    static int releases;
    releases = 0;
    static int claim_owner;
    int wakeups = 0;
    std::function<void()> owner = [&] {
        for (;;) {
            task_wait(EV_LINE_PORT, 0);
            ++wakeups;
        }
    };
    claim_owner = spawn(&owner, "claim");
    static PortClaimProvider claims;
    claims.owner = [](int) { return claim_owner; };
    port_claim_provider_add(&claims);
    pump_until([] { return task_ready_count() == 0; });

    std::string big = random_bytes(512 * 1024, 3);
    Buffer rec{reinterpret_cast<uint8_t*>(big.data()),
               static_cast<intptr_t>(big.size()),
               static_cast<intptr_t>(big.size()),
               reinterpret_cast<uint8_t*>(big.data()),
               BUF_REQPOOL,
               [](Buffer*) { ++releases; }};
    ASSERT_EQ(port_->enqueue(&rec), 1);
    // The printer reads nothing yet: the device takes only part of the record.
    ASSERT_TRUE(pump_until([&] { return port_->queue[port_->q_rpos].length < rec.length; }));
    for (int k = 0; k < 20; ++k)
        pass();
    EXPECT_EQ(port_->q_count, 1);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(wakeups, 0);
    // Now the printer reads; partial writes follow until the record is through.
    EXPECT_TRUE(pump_until([&] {
        drain_master();
        return port_->q_count == 0;
    }));
    pump_until([&] {
        drain_master();
        return printed_.size() >= big.size() && task_ready_count() == 0;
    });
    EXPECT_TRUE(printed_ == big);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(wakeups, 1);
}

TEST_F(SerialPortTest, DisconnectEndsTheWaitOfAFlushingWriter) {
    open_port();
    bool done = false;
    std::string big = random_bytes(512 * 1024, 5);
    std::function<void()> job = [&] {
        int h = port_->open(PORT_WRITE, 0);
        Buffer rec = heap_record(big);
        if (port_->write(h, &rec, 0) != 1) buffer_release(&rec);
        port_->close(h); // waits: the printer reads nothing
        done = true;
    };
    spawn(&job, "job");
    ASSERT_TRUE(pump_until([&] { return port_->queue[port_->q_rpos].length < (1 << 19); }));
    for (int k = 0; k < 20; ++k)
        pass();
    EXPECT_FALSE(done);
    port_->disconnect();
    EXPECT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(port_->lock.count, 0);
}

TEST_F(SerialPortTest, XoffFromThePrinterHoldsOutputUntilXon) {
    g_params.pp[0].flowcontrol = const_cast<char*>("xon");
    open_port();
    ASSERT_TRUE(stop_line());
    drain_master();
    printed_.clear();
    Buffer rec = heap_record("held back");
    ASSERT_EQ(port_->enqueue(&rec), 1);
    for (int k = 0; k < 50; ++k) {
        pass();
        drain_master();
    }
    EXPECT_EQ(printed_, "");
    EXPECT_EQ(port_->q_count, 1);
    printer_sends("\x11");
    EXPECT_TRUE(pump_until([&] {
        drain_master();
        return printed_.size() >= 9;
    }));
    EXPECT_EQ(printed_, "held back");
}

// ---- The line hanging up ------------------------------------------------------------------------

TEST_F(SerialPortTest, HangUpMidJobLetsGoOfTheLineAndEndsTheWriterWait) {
    open_port();
    port_set_active(0, port_);
    int old_fd = port_->fd;
    int writes_refused = 0;
    bool done = false;
    std::function<void()> job = [&] {
        int h = port_->open(PORT_WRITE, 0);
        // The printer reads nothing: the queue fills and the writer waits for room.
        for (int k = 0; k < 3 * SERIAL_QUEUE_MAX; ++k) {
            Buffer rec = heap_record(random_bytes(65536, 40 + k));
            if (port_->write(h, &rec, 0) != 1) {
                buffer_release(&rec);
                ++writes_refused;
                break;
            }
        }
        port_->close(h);
        done = true;
    };
    spawn(&job, "job");
    ASSERT_TRUE(pump_until([&] { return port_->q_count == SERIAL_QUEUE_MAX; }));
    for (int k = 0; k < 20; ++k)
        pass();
    ASSERT_FALSE(done);

    ::close(master_); // the other end of the line goes away
    master_ = -1;
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(writes_refused, 1);
    EXPECT_EQ(port_->fd, -1);
    EXPECT_EQ(port_->connected, 0);
    EXPECT_EQ(port_->online(), 0);
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(port_->lock.count, 0);
    // Nothing of the dead line stays with the dispatcher, so no pass finds it ready again.
    EXPECT_FALSE(FD_ISSET(old_fd, &net_dispatcher()->readfds));
    EXPECT_FALSE(FD_ISSET(old_fd, &net_dispatcher()->writefds));
    EXPECT_FALSE(port_->socket && port_->socket->linked);
    // The queued records never reached the printer: the job is not taken for complete.
    EXPECT_EQ(port_close_reverse(0), 0);
}

TEST_F(SerialPortTest, IdleLineThatHangsUpConnectsAgainWhenLinkedAgain) {
    open_port();
    // A descriptor on the old line keeps its number from another process's new terminal, so
    // that the old link stays dead.
    int old_line = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(old_line, 0);
    ::close(master_);
    master_ = -1;
    ASSERT_TRUE(pump_until([&] { return port_->fd < 0; }));
    EXPECT_EQ(port_->online(), 0);
    port_->disconnect();
    port_->connect(0); // the old link points at a line that is gone
    EXPECT_EQ(port_->connected, 0);

    // A printer on a new line behind the same device path.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::filesystem::remove(path("/dev/ttyS1"));
    std::filesystem::create_symlink(ptsname(master_), path("/dev/ttyS1"));
    port_->connect(0);
    ASSERT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->online(), 1);
    EXPECT_TRUE(print({"printed on the new line\r\n"}));
    ::close(old_line);
}

} // namespace
