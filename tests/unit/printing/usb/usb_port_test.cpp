// The USB printer port in-process against the simulated USB printer.
#include <random>

#include "platform/usbfs.h"
#include "loop_pass.h"
#include "usb_port_fixture.h"

namespace {

Buffer heap_record(const std::string& bytes) {
    Buffer b;
    buffer_alloc(&b, intptr_t(bytes.size()));
    memcpy(b.data, bytes.data(), bytes.size());
    b.length = intptr_t(bytes.size());
    return b;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen() & 0xFF);
    return s;
}

class UsbPortTest : public UsbPortSimTest {
  protected:
    void prepare() override {
        g_params.pp[0].port_mode = 0;
        g_params.pp[0].compat_poll = 100;
    }
    // The port daemon's connect sequence: connect, then the vendor set-up.
    bool connect() {
        port_->connect(0);
        if (!port_->connected) return false;
        return port_->setup(1) >= 0;
    }
    // A job that writes the pieces and closes the port; sets done when finished.
    void start_job(const std::vector<std::string>& pieces) {
        job_ = [this, pieces] {
            int h = port_->open(PORT_WRITE, 0);
            for (const std::string& s : pieces) {
                Buffer rec = heap_record(s);
                int r = port_->write(h, &rec, 0);
                if (r != 1) {
                    buffer_release(&rec);
                    refused_ += 1;
                }
            }
            port_->close(h);
            done_ = true;
        };
        done_ = false;
        refused_ = 0;
        spawn(&job_);
    }
    static std::vector<std::string> split(const std::string& data, size_t unit) {
        std::vector<std::string> pieces;
        for (size_t off = 0; off < data.size(); off += unit)
            pieces.push_back(data.substr(off, unit));
        return pieces;
    }
    bool rescan_until_slot() {
        for (int i = 0; i < 5; ++i) {
            usbScanDevices();
            if (usb_slot_device(0)) return true;
        }
        return false;
    }

    // A job on printer port 0 as the port-by-index interface runs it: it writes the pieces
    // (only the first `gate_` pieces go until it is raised) and keeps the port open until told to
    // close.
    void start_port_job(const std::vector<std::string>& pieces) {
        job_ = [this, pieces] {
            if (!port_open_reverse(0)) return;
            for (size_t i = 0; i < pieces.size(); ++i) {
                while (i >= gate_)
                    task_yield();
                Buffer rec = heap_record(pieces[i]);
                if (i >= link_from_) rec.flags |= BUF_CONTROL;
                if (port_write(0, &rec) != 1) {
                    buffer_release(&rec);
                    refused_ += 1;
                }
                written_ = i + 1;
            }
            while (!close_now_)
                task_yield();
            closing_ = true;
            close_result_ = port_close_reverse(0);
            done_ = true;
        };
        gate_ = SIZE_MAX;
        job_task_ = spawn(&job_);
    }
    uint64_t submitted() {
        std::string state = printer(0, "state");
        size_t at = state.find("\"submitted\":");
        return at == std::string::npos ? 0 : std::stoull(state.substr(at + 12));
    }

    std::function<void()> job_;
    bool done_ = false;
    int refused_ = 0;
    size_t gate_ = SIZE_MAX;
    size_t link_from_ = SIZE_MAX; // pieces from this one on are the link's own (no job data)
    size_t written_ = 0;
    bool close_now_ = false;
    bool closing_ = false;
    int close_result_ = -1;
    int job_task_ = -1;
};

TEST_F(UsbPortTest, ConnectSetsUpTheInterfaceBeforeReadingTheDeviceId) {
    ASSERT_TRUE(connect());
    EXPECT_EQ(port_->halted, 0);
    EXPECT_EQ(port_->free_writes, USB_FREE_WRITES);
    EXPECT_EQ(port_->ep_bulk_out, 0x01);
    EXPECT_EQ(port_->ep_bulk_in, 0x82);
    EXPECT_STREQ(port_->manufacturer, "Acme");
    EXPECT_STREQ(port_->model, "SimPrinter 100");
    const char* order[] = {"\"req\":\"USBDEVFS_CLAIMINTERFACE\",\"interface\":0",
                           "\"req\":\"USBDEVFS_SETCONFIGURATION\",\"configuration\":1",
                           "\"req\":\"USBDEVFS_SETINTERFACE\",\"interface\":0,\"alt\":0",
                           ("\"req\":\"GET_DEVICE_ID\",\"request_type\":161,\"request\":0,"
                            "\"value\":0,\"index\":0,\"length\":1023")};
    std::vector<std::string> lines = log_lines(printer_name(0));
    size_t at = 0;
    for (const char* want : order) {
        while (at < lines.size() && lines[at].find(want) == std::string::npos)
            ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
        ++at;
    }
}

TEST_F(UsbPortTest, OneMebibyteArrivesByteIdenticalWithTheQueueFull) {
    ASSERT_TRUE(connect());
    printer(0, "rate 4000000");
    std::string data = random_bytes(1 << 20, 7);
    start_job(split(data, USB_UNIT_BYTES));
    int fullest = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            fullest = std::max(fullest, USB_FREE_WRITES - port_->free_writes);
            return done_;
        },
        20000));
    EXPECT_EQ(fullest, USB_FREE_WRITES); // the writer had to wait for room
    EXPECT_EQ(refused_, 0);
    EXPECT_EQ(port_->free_writes, USB_FREE_WRITES);
    std::string got = capture(0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "captured bytes differ";
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL - 1); // one read stays submitted

    // A second job right after prints completely too.
    std::string more = random_bytes(100000, 8);
    start_job(split(more, 5000));
    ASSERT_TRUE(pump_until([&] { return done_; }, 20000));
    EXPECT_TRUE(capture(0) == data + more);
}

struct StatusCase {
    uint8_t byte;
    int32_t word;
};

TEST_F(UsbPortTest, StatusByteBecomesTheStatusWord) {
    ASSERT_TRUE(connect());
    const StatusCase cases[] = {{0x18, 0x0},    {0x38, 0x2},    {0x10, 0x8000}, {0x08, 0x200},
                                {0x00, 0x8200}, {0x30, 0x8002}, {0x28, 0x202}};
    for (const StatusCase& c : cases) {
        printer(0, "status " + std::to_string(c.byte));
        port_->next_status_poll = 0;
        EXPECT_EQ(usb_status_poll(port_), 0);
        int32_t word = -1;
        port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word));
        EXPECT_EQ(word, c.word) << "status byte " << int(c.byte);
    }
    port_->disconnect();
    int32_t word = 0;
    port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word));
    EXPECT_EQ(word, USB_STATUS_NOT_CONNECTED);
}

TEST_F(UsbPortTest, HpPrinterIsNotPolledForItsStatus) {
    printer(0, "id MFG:Hewlett-Packard;MDL:LaserJet 9;CMD:PJL,PCL;");
    ASSERT_TRUE(connect());
    EXPECT_EQ(port_->brand, 1);
    EXPECT_EQ(port_->status_polling, 0);
    size_t before = log_lines(printer_name(0)).size();
    port_->next_status_poll = 0;
    usb_status_poll(port_);
    for (size_t i = before; i < log_lines(printer_name(0)).size(); ++i)
        EXPECT_EQ(log_lines(printer_name(0))[i].find("GET_PORT_STATUS"), std::string::npos);
}

TEST_F(UsbPortTest, UnidirectionalPortNeverReads) {
    g_params.pp[0].port_mode = 1;
    usb_port_destroy(port_);
    port_free(port_);
    port_ = static_cast<UsbPort*>(usb_port_new(0, 0));
    port_set_physical(0, port_);
    port_set_active(0, port_);
    ASSERT_TRUE(connect());
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL);
    EXPECT_EQ(usb_status_poll(port_), 0);
    EXPECT_EQ(port_->read_slots, USB_READ_SLOTS);
}

TEST_F(UsbPortTest, PrinterRepliesReachTheOwnerOfThePort) {
    ASSERT_TRUE(connect());
    std::string received;
    std::function<void()> reader = [&] {
        int h = port_->open(PORT_READ, 0);
        while (received.size() < 7) {
            if (!(task_wait(EV_PORT_DATA, 500) & EV_PORT_DATA)) break;
            Buffer chunk;
            while (chunk_take(port_, &chunk)) {
                received.append(reinterpret_cast<char*>(chunk.data), size_t(chunk.length));
                chunk_consume(port_, &chunk);
            }
        }
        port_->close(h);
        done_ = true;
    };
    spawn(&reader, "reader");
    ASSERT_TRUE(pump_until([&] { return port_->owner_task >= 0; }, 5000));
    printer(0, "reply 4050534a4c0d0a");
    ASSERT_TRUE(pump_until([&] { return done_; }, 10000));
    EXPECT_EQ(received, "@PSJL\r\n");
}

TEST_F(UsbPortTest, UnplugDuringAJobEndsItAndReplugPrintsAgain) {
    ASSERT_TRUE(connect());
    printer(0, "rate 200000");
    std::string data = random_bytes(1 << 20, 9);
    start_job(split(data, USB_UNIT_BYTES));
    ASSERT_TRUE(pump_until([&] { return capture(0).size() > 100000; }, 10000));
    printer(0, "unplug");
    ASSERT_TRUE(pump_until([&] { return done_; }, 10000));
    EXPECT_EQ(port_->connected, 0);
    EXPECT_EQ(port_->halted, 1);
    EXPECT_EQ(port_->device, nullptr);
    EXPECT_LT(capture(0).size(), data.size());
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL); // every transfer came back exactly once
    int32_t word = 0;
    port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word));
    EXPECT_EQ(word, USB_STATUS_NOT_CONNECTED);

    // Replugged: the scan finds the device under a new number and the port connects again.
    printer(0, "rate 0");
    printer(0, "replug");
    ASSERT_TRUE(rescan_until_slot());
    size_t before = capture(0).size();
    port_->disconnect();
    ASSERT_TRUE(connect());
    EXPECT_EQ(port_->device->devnum, 3);
    std::string next = random_bytes(50000, 10);
    start_job(split(next, 8000));
    ASSERT_TRUE(pump_until([&] { return done_; }, 10000));
    EXPECT_TRUE(capture(0).substr(before) == next);
}

// Unplugged and plugged in again before a scan ran: the slot still lists the old device, whose
// file the new one has taken. The port's passes (connect while not connected, then a scan)
// connect it to the new device, and no later scan takes the printer from the port again.
TEST_F(UsbPortTest, PrinterRepluggedBetweenTwoScansStaysConnected) {
    ASSERT_TRUE(connect());
    printer(0, "unplug");
    ASSERT_TRUE(pump_until([&] { return !port_->connected; }, 5000));
    printer(0, "replug");
    int lost = 0;
    for (int pass = 0; pass < 4; ++pass) {
        if (!port_->connected) connect();
        bool was_connected = port_->connected;
        usbScanDevices();
        if (was_connected && !port_->connected) lost += 1;
    }
    EXPECT_EQ(lost, 0);
    ASSERT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->device->devnum, 3);
    start_job({"after the replug\n"});
    ASSERT_TRUE(pump_until([&] { return done_; }, 5000));
    EXPECT_EQ(capture(0), "after the replug\n");
}

TEST_F(UsbPortTest, ProtocolErrorReleasesThePortAndTheNextJobPrints) {
    ASSERT_TRUE(connect());
    printer(0, "fault eproto");
    start_job({"lost"});
    ASSERT_TRUE(pump_until([&] { return done_; }, 5000));
    EXPECT_EQ(port_->connected, 0);
    EXPECT_EQ(port_->halted, 1);
    // The halted port refuses further records instead of taking and dropping them.
    Buffer rec = heap_record("x");
    EXPECT_EQ(port_->enqueue(&rec), 0);
    buffer_release(&rec);
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL);

    port_->disconnect();
    ASSERT_TRUE(connect());
    start_job({"next job\n"});
    ASSERT_TRUE(pump_until([&] { return done_; }, 5000));
    EXPECT_EQ(capture(0), "next job\n");
}

TEST_F(UsbPortTest, EmptyRecordWaitsForEveryQueuedWrite) {
    ASSERT_TRUE(connect());
    printer(0, "rate 1000000");
    std::vector<std::string> pieces = split(random_bytes(200000, 3), USB_UNIT_BYTES);
    pieces.push_back(std::string());
    start_job(pieces);
    ASSERT_TRUE(pump_until([&] { return done_; }, 10000));
    EXPECT_EQ(capture(0).size(), 200000u);
    EXPECT_EQ(port_->free_writes, USB_FREE_WRITES);
}

TEST_F(UsbPortTest, EmptyPortSlotStaysNotConnected) {
    printer(0, "unplug");
    usbScanDevices();
    port_->connect(0);
    EXPECT_EQ(port_->connected, 0);
    EXPECT_EQ(port_->device, nullptr);
    Buffer rec = heap_record("x");
    EXPECT_EQ(port_->enqueue(&rec), 0);
    buffer_release(&rec);
}

// A device that a remote client has claimed (the USB device server) is left alone; once the
// claim is given back the port takes it.
TEST_F(UsbPortTest, ClaimedDeviceIsNotTaken) {
    UsbDevice* d = usb_slot_device(0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(deviceClaimOp(1, d), 1);
    port_->connect(0);
    EXPECT_EQ(port_->connected, 0);
    EXPECT_EQ(port_->device, nullptr);
    EXPECT_EQ(d->fd, -1);
    deviceClaimOp(-1, d);
    EXPECT_TRUE(connect());
}

TEST(UsbHubMap, ProductsWithoutAMapHaveNone) {
    EXPECT_EQ(usb_hub_map_for_product(303, 2), &g_hub_map_first);
    EXPECT_EQ(usb_hub_map_for_product(303, 3), &g_hub_map_second);
    EXPECT_EQ(usb_hub_map_for_product(315, 1), &g_hub_map_first);
    EXPECT_EQ(usb_hub_map_for_product(314, 9), &g_hub_map_first);
    EXPECT_EQ(usb_hub_map_for_product(311, 1), &g_hub_map_first); // one USB port
    EXPECT_EQ(usb_hub_map_for_product(320, 3), &g_hub_map_first); // two USB ports
    EXPECT_EQ(usb_hub_map_for_product(305, 2), nullptr);          // serial only
    EXPECT_EQ(usb_hub_map_for_product(399, 1), nullptr);
}

TEST(UsbHubMap, SetUpRefusesTheUsbPortOfAProductWithoutAMap) {
    ProductParams saved = g_product;
    g_product.hw_project = 399;
    testing::internal::CaptureStderr();
    EXPECT_EQ(usb_port_for_product(0, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "USB1 refused: project 399 has no USB hub map\n");

    g_product.hw_project = 311;
    auto* port = static_cast<UsbPort*>(usb_port_for_product(0, 0));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->kind, PORT_KIND_USB);
    usb_port_destroy(port);
    port_free(port);
    g_product = saved;
}

} // namespace

namespace {

class UsbPortFaultTest : public UsbPortTest {};

TEST_F(UsbPortFaultTest, DisconnectDuringAJobReturnsEveryTransferOnce) {
    ASSERT_TRUE(connect());
    printer(0, "rate 100000");
    start_job(split(random_bytes(600000, 11), USB_UNIT_BYTES));
    ASSERT_TRUE(pump_until([&] { return port_->free_writes == 0; }, 10000));
    EXPECT_LT(usb_urb_pool_free(), USB_URB_POOL - USB_SUBMIT_SLOTS);
    port_->disconnect(); // discards what is in flight; the kernel hands it back later
    ASSERT_TRUE(pump_until([&] { return done_; }, 10000));
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL);
    EXPECT_EQ(port_->connected, 0);
}

// The transfers of a job are discarded while the printer goes on taking them (it finishes its
// oldest one after each discard): what it printed is still the start of the job, whether the
// port is released or the job canceled.
TEST_F(UsbPortFaultTest, DiscardsLeaveAPrefixWhileThePrinterTakesData) {
    printer(0, "discard race on");
    for (bool release : {true, false}) {
        const char* what = release ? "release" : "job canceled";
        ASSERT_TRUE(connect()) << what;
        size_t base = capture(0).size();
        uint64_t sent = submitted();
        printer(0, "hold 20000");
        std::string data = random_bytes(100000, release ? 14 : 15);
        done_ = closing_ = false;
        written_ = 0;
        close_now_ = !release;
        start_port_job(split(data, 10000));
        ASSERT_TRUE(pump_until([&] { return written_ == 10 && submitted() - sent == data.size(); }))
            << what << ": " << written_ << " written, " << submitted() - sent << " submitted";
        if (release) {
            port_->disconnect();
        } else {
            ASSERT_TRUE(pump_until([&] { return closing_; })) << what;
            task_signal(job_task_, EV_JOB_CANCEL);
        }
        close_now_ = true;
        ASSERT_TRUE(pump_until([&] { return done_; })) << what;
        std::string got = capture(0).substr(base);
        EXPECT_GT(got.size(), 20000u) << what;
        EXPECT_LT(got.size(), data.size()) << what;
        EXPECT_TRUE(got == data.substr(0, got.size())) << what;
        EXPECT_EQ(close_result_, 0) << what;
        printer(0, "hold off");
        port_->disconnect();
    }
}

TEST_F(UsbPortFaultTest, PortBeforeItsSetUpRefusesRecords) {
    port_->connect(0);
    ASSERT_EQ(port_->connected, 1);
    ASSERT_EQ(port_->halted, 1);
    Buffer rec = heap_record("x");
    EXPECT_EQ(port_->enqueue(&rec), 0); // the caller keeps it: nothing is dropped
    EXPECT_EQ(port_->setup(1), 0);
    EXPECT_EQ(port_->enqueue(&rec), 1);
    ASSERT_TRUE(pump_until([&] { return port_->free_writes == USB_FREE_WRITES; }, 5000));
    EXPECT_EQ(capture(0), "x");
}

struct ShortIdCase {
    const char* raw;
    bool connected;
};

TEST_F(UsbPortFaultTest, DeviceIdShorterThanItsHeaderCopiesNothing) {
    const ShortIdCase cases[] = {{"01", true}, {"0001", true}, {"00014d46", true}, {"0000", false}};
    for (const ShortIdCase& c : cases) {
        printer(0, std::string("idraw ") + c.raw);
        port_->disconnect();
        port_->connect(0);
        EXPECT_EQ(port_->connected, c.connected ? 1 : 0) << c.raw;
        EXPECT_STREQ(port_->raw_id, "") << c.raw;
        EXPECT_STREQ(port_->manufacturer, "") << c.raw;
    }
}

} // namespace

namespace {

// How a job's data leaves the port: printed whole, or lost with its end still queued.
struct LossCase {
    const char* name;
    bool stall;        // the printer takes 20000 bytes, then stalls: the rest stays queued
    bool link_tail;    // a packet of the link's own follows the data; the printer stalls on it
    const char* fault; // what happens once the job has handed over everything (or none)
    int close_result;  // port_close_reverse: 1 delivered, 0 job data lost
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbPortLossTest : public UsbPortTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(UsbPortLossTest, CloseReportsWhetherTheJobDataReachedThePrinter) {
    const LossCase& c = GetParam();
    ASSERT_TRUE(connect());
    std::string data = random_bytes(100000, 12);
    std::vector<std::string> pieces = split(data, 10000);
    size_t link_bytes = c.link_tail ? 64 : 0;
    if (c.stall) printer(0, "hold 20000");
    if (c.link_tail) {
        printer(0, "hold " + std::to_string(data.size()));
        link_from_ = pieces.size();
        pieces.push_back(std::string(link_bytes, 'L'));
    }
    start_port_job(pieces);
    ASSERT_TRUE(pump_until(
        [&] { return written_ == pieces.size() && submitted() == data.size() + link_bytes; },
        10000));
    EXPECT_EQ(refused_, 0);
    if (!c.stall) {
        ASSERT_TRUE(pump_until([&] { return capture(0) == data; }, 10000));
    }
    if (c.fault) {
        printer(0, c.fault);
        ASSERT_TRUE(pump_until([&] { return port_->connected == 0; }, 10000));
    }
    close_now_ = true;
    ASSERT_TRUE(pump_until([&] { return done_; }, 10000));
    EXPECT_EQ(close_result_, c.close_result);
    EXPECT_EQ(capture(0).size() == data.size(), c.close_result == 1);
    EXPECT_TRUE(capture(0) == data.substr(0, capture(0).size()));
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL - (port_->connected ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbPortLossTest,
    ::testing::Values(LossCase{"printed_whole", false, false, nullptr, 1},
                      LossCase{"unplugged_with_data_queued", true, false, "unplug", 0},
                      LossCase{"transfer_fails_with_data_queued", true, false, "fault eproto", 0},
                      LossCase{"unplugged_after_all_printed", false, false, "unplug", 1},
                      LossCase{"unplugged_with_a_link_packet_queued", false, true, "unplug", 1},
                      LossCase{"link_packet_fails_after_all_printed", false, true, "fault eproto",
                               1}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// The end of a job whose transfers are still in progress: the close waits for them and is
// woken by what happens to them, never by a timer (the kernel's clock stands still here).
struct InFlightEndCase {
    const char* name;
    const char* then; // what the printer does while the close waits
    int close_result;
};

void PrintTo(const InFlightEndCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbPortInFlightEndTest : public UsbPortTest,
                               public ::testing::WithParamInterface<InFlightEndCase> {};

TEST_P(UsbPortInFlightEndTest, CloseWakesOnWhatBecomesOfTheTransfers) {
    const InFlightEndCase& c = GetParam();
    ASSERT_TRUE(connect());
    printer(0, "hold 20000");
    std::string data = random_bytes(60000, 13);
    close_now_ = true;
    start_port_job(split(data, 10000));
    ASSERT_TRUE(pump_until([&] { return closing_ && submitted() >= data.size(); }, 10000));
    FakeKernelClock::now = clock_ticks();
    clock_set_source(FakeKernelClock::fake_clock);
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_FALSE(done_); // the printer holds the rest: the close must wait
    EXPECT_FALSE(port_->in_flight.empty());
    printer(0, c.then);
    bool ended = pump_until([&] { return done_; }, 10000);
    clock_set_source(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(close_result_, c.close_result);
    std::string got = capture(0);
    EXPECT_EQ(got == data, c.close_result == 1);
    EXPECT_TRUE(got == data.substr(0, got.size()));
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL - (port_->connected ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbPortInFlightEndTest,
                         ::testing::Values(InFlightEndCase{"printer_finishes", "hold off", 1},
                                           InFlightEndCase{"printer_unplugged", "unplug", 0},
                                           InFlightEndCase{"transfer_fails", "fault eproto", 0}),
                         [](const ::testing::TestParamInfo<InFlightEndCase>& info) {
                             return std::string(info.param.name);
                         });

// A transfer the device refuses in the middle of a job is not a printed one: the rest of the
// job still goes out, but its close says the job did not print whole.
TEST_F(UsbPortTest, TransferRefusedMidJobEndsTheJobAsNotPrinted) {
    ASSERT_TRUE(connect());
    std::vector<std::string> pieces = {"first piece\n", "refused piece\n", "last piece\n"};
    close_now_ = true;
    start_port_job(pieces);
    gate_ = 1;
    ASSERT_TRUE(pump_until([&] { return capture(0) == pieces[0]; }, 5000));
    command("fail " + printer_name(0) + " ioctl EIO");
    gate_ = 2;
    // Only the job runs while the device fails: a reap now would fail as well.
    for (int i = 0; i < 100 && written_ < 2; ++i)
        task_schedule();
    ASSERT_EQ(written_, 2u);
    // A request with an answer is served after the posted transfer: the refusal has happened.
    EXPECT_EQ(usbfs_speed(port_->device->fd), -1);
    command("fail " + printer_name(0) + " ioctl off");
    gate_ = 3;
    ASSERT_TRUE(pump_until([&] { return done_; }, 5000));
    EXPECT_EQ(refused_, 0);
    EXPECT_EQ(close_result_, 0);
    EXPECT_EQ(capture(0), pieces[0] + pieces[2]);
    EXPECT_EQ(port_->connected, 1); // the port itself goes on
    EXPECT_EQ(port_->free_writes, USB_FREE_WRITES);
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL - 1); // one read stays submitted
}

} // namespace

namespace {

class UsbPortdTest : public UsbSimTest {};

TEST_F(UsbPortdTest, TaskScansPollsAndEndsOnShutdown) {
    usb_reset(); // the task makes the buses itself
    g_product.hw_project = 303;
    g_product.hw_major = 1;
    usb_install();
    auto* port = static_cast<UsbPort*>(usb_port_new(0, 0));
    port_set_physical(0, port);
    port_set_active(0, port);
    const PortFeature* usb_side = port_feature_with(&PortFeature::usb_side_task);
    ASSERT_NE(usb_side, nullptr);
    EXPECT_STREQ(usb_side->task_name, "usb_printer_portd");
    ASSERT_EQ(port_feature_with(&PortFeature::stop), usb_side);
    int id = task_create(usb_side->usb_side_task, 2048, 0, 0, usb_side->task_name);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(pump_until([] { return usb_slot_device(0) != nullptr; }, 5000));
    EXPECT_EQ(port->status_word, USB_STATUS_NOT_CONNECTED);
    port->connect(0);
    ASSERT_EQ(port->connected, 1);

    bool stopped = false;
    std::function<void()> stop = [&] {
        usb_side->stop();
        stopped = true;
    };
    spawn(&stop, "stop");
    ASSERT_TRUE(pump_until([&] { return stopped && task_find("usb_printer_portd") < 0; }, 10000));
    EXPECT_EQ(port->connected, 0); // released by the task on its way out
    EXPECT_EQ(port->device, nullptr);
    usb_port_destroy(port);
    port_set_physical(0, port_placeholder());
    port_set_active(0, port_placeholder());
    port_free(port);
}

} // namespace

namespace {

class UsbPortTextTest : public UsbPortTest {};

TEST_F(UsbPortTextTest, StatusTextNamesTheDevice) {
    char text[2048] = "unchanged";
    PortTextBuffer small{text, 100};
    port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&small));
    EXPECT_STREQ(text, "unchanged"); // too small a buffer is left alone
    PortTextBuffer out{text, sizeof text};
    port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&out));
    EXPECT_STREQ(text, "No printer device connected !!");
    ASSERT_TRUE(connect());
    port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&out));
    EXPECT_EQ(std::string(text),
              "USB2.0:  SimPrinter 100, devnum: 2, fd: " + std::to_string(port_->device->fd) + " ");
}

} // namespace

namespace {

class UsbVendorSetupTest : public UsbPortTest {
  protected:
    // The printer comes back as another maker's device and the scan places it again.
    void replug_as(const std::string& vendor, const std::string& product, bool dot4) {
        printer(0, "vendor " + vendor + " " + product);
        printer(0, std::string("dot4 ") + (dot4 ? "on" : "off"));
        printer(0, "unplug");
        usbScanDevices();
        printer(0, "replug");
        ASSERT_TRUE(rescan_until_slot());
        log_from_ = log_lines(printer_name(0)).size();
    }
    std::vector<std::string> new_log() {
        std::vector<std::string> lines = log_lines(printer_name(0));
        return std::vector<std::string>(lines.begin() + long(log_from_), lines.end());
    }
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& line : new_log())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    size_t log_from_ = 0;
};

TEST_F(UsbVendorSetupTest, HpInIeee1284_4ModeSendsItsVendorCommands) {
    replug_as("0x03F0", "0x0A17", true);
    port_->connect(0);
    ASSERT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->setup(0), 1);
    EXPECT_EQ(port_->halted, 0);
    EXPECT_EQ(count("\"req\":\"USBDEVFS_RESET\""), 1);
    // Connect takes the highest protocol (3) and the set-up selects it again after the reset.
    EXPECT_EQ(count("\"req\":\"USBDEVFS_SETINTERFACE\",\"interface\":0,\"alt\":1"), 2);
    std::vector<int> values;
    for (const std::string& line : new_log())
        if (line.find("VENDOR_COMMAND") != std::string::npos) {
            size_t at = line.find("\"value\":");
            values.push_back(std::stoi(line.substr(at + 8)));
        }
    EXPECT_EQ(values, (std::vector<int>{0x0758, 0x0A1D, 0x0759, 0x0817, 0x05CE, 0x05CD}));
    EXPECT_EQ(count("VENDOR_QUERY"), 0);
}

TEST_F(UsbVendorSetupTest, HpDefaultEntrySendsTheQueriesAndAZeroByte) {
    replug_as("0x03F0", "0x1234", true);
    port_->connect(0);
    ASSERT_EQ(port_->setup(0), 1);
    ASSERT_TRUE(pump_until([&] { return capture(0).size() >= 1; }, 5000));
    EXPECT_EQ(capture(0), std::string(1, '\0'));
    EXPECT_EQ(count("\"req\":\"VENDOR_QUERY\",\"request_type\":193,\"request\":0,\"value\":78"), 1);
    EXPECT_EQ(count("\"req\":\"VENDOR_QUERY\",\"request_type\":193,\"request\":0,\"value\":77"), 1);
    EXPECT_EQ(count("VENDOR_COMMAND"), 0);
}

TEST_F(UsbVendorSetupTest, HpPlainModeUsesTheBidirectionalInterface) {
    replug_as("0x03F0", "0x0A17", true);
    port_->connect(0);
    ASSERT_EQ(port_->setup(1), 1);
    EXPECT_EQ(count("VENDOR_COMMAND"), 0);
    EXPECT_EQ(count("\"req\":\"USBDEVFS_SETINTERFACE\",\"interface\":0,\"alt\":0"), 1);
    start_job({"plain\n"});
    ASSERT_TRUE(pump_until([&] { return done_; }, 5000));
    EXPECT_EQ(capture(0), "plain\n");
}

TEST_F(UsbVendorSetupTest, FailedSetUpIsAFailedConnect) {
    replug_as("0x03F0", "0x0A17", true);
    printer(0, "vendorfail on");
    port_->connect(0);
    ASSERT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->setup(0), -1);
    EXPECT_EQ(port_->connected, 0); // the port daemon sees it offline and tries again
    EXPECT_EQ(port_->halted, 1);
    EXPECT_EQ(port_->device, nullptr);
    Buffer rec = heap_record("dropped?");
    EXPECT_EQ(port_->enqueue(&rec), 0);
    buffer_release(&rec);
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL);

    printer(0, "vendorfail off");
    port_->connect(0);
    ASSERT_EQ(port_->setup(0), 1);
    start_job({"after\n"});
    ASSERT_TRUE(pump_until([&] { return done_; }, 5000));
    EXPECT_EQ(capture(0), "after\n");
}

TEST_F(UsbVendorSetupTest, HpModeZeroFallsBackToTheBidirectionalInterface) {
    replug_as("0x03F0", "0x0A17", false);
    port_->connect(0);
    EXPECT_EQ(port_->setup(0), 1);
    EXPECT_EQ(count("VENDOR_COMMAND"), 6);
    EXPECT_EQ(count("\"alt\":1"), 0);
}

} // namespace

namespace {

// Set-ups that wait hundreds of ticks run as tasks on a fake clock that every main-loop pass
// moves on by one poll period.
class UsbFakeClockSetupTest : public UsbVendorSetupTest, protected FakeKernelClock {
  protected:
    void SetUp() override {
        UsbVendorSetupTest::SetUp();
        if (IsSkipped()) return;
        install_fake_clock(clock_ticks());
    }
    void TearDown() override {
        if (!IsSkipped()) remove_fake_clock();
        UsbVendorSetupTest::TearDown();
    }
    static void fake_pass() {
        now += 10;
        loop_pass(ports_service_all, 0);
    }
    static bool pump_fake(const std::function<bool()>& done, int limit_ms = 10000) {
        return run_passes_until(fake_pass, done, limit_ms);
    }
};

// The Epson set-up.
class UsbEpsonSetupTest : public UsbFakeClockSetupTest {
  protected:
    static constexpr size_t kSwitchBytes = 27;
    void SetUp() override {
        UsbFakeClockSetupTest::SetUp();
        if (IsSkipped()) return;
        replug_as("0x04B8", "0x0005", false);
    }
    // Starts the set-up in a task of its own.
    void start_setup(int mode) {
        setup_done_ = false;
        setup_ = [this, mode] {
            setup_result_ = port_->setup(mode);
            setup_done_ = true;
        };
        spawn(&setup_, "setup");
    }
    std::string switch_request() const {
        return std::string("\0\0\0\x1b\x01", 5) + "@EJL 1284.4\n@EJL\n@EJL\n";
    }

    std::function<void()> setup_;
    bool setup_done_ = false;
    int setup_result_ = 99;
};

TEST_F(UsbEpsonSetupTest, GoodAnswerSwitchesTheBidirectionalInterface) {
    port_->connect(0);
    ASSERT_EQ(port_->connected, 1);
    start_setup(0);
    ASSERT_TRUE(pump_fake([&] { return capture(0).size() >= kSwitchBytes || setup_done_; }));
    EXPECT_EQ(capture(0), switch_request());
    printer(0, "reply 000000080100c500");
    ASSERT_TRUE(pump_fake([&] { return setup_done_; }));
    EXPECT_EQ(setup_result_, 0);
    EXPECT_EQ(port_->halted, 0);
    EXPECT_EQ(port_->connected, 1);
    EXPECT_EQ(count("\"req\":\"USBDEVFS_RESET\""), 1);
    EXPECT_EQ(count("\"req\":\"USBDEVFS_SETINTERFACE\",\"interface\":0,\"alt\":0"), 2);
}

// A status block alone is no answer: the set-up times out, tries once more, and fails.
TEST_F(UsbEpsonSetupTest, StatusBlockAloneFailsAfterARetry) {
    port_->connect(0);
    start_setup(0);
    ASSERT_TRUE(pump_fake([&] { return capture(0).size() >= kSwitchBytes || setup_done_; }));
    printer(0, "reply 40424443205354320d0a02000102"); // "@BDC ST2\r\n", count 2, 2 bytes
    Ticks start = now;
    ASSERT_TRUE(pump_fake([&] { return setup_done_; }));
    EXPECT_EQ(setup_result_, -1);
    EXPECT_GE(now - start, 6000);
    EXPECT_EQ(capture(0), switch_request() + switch_request());
    EXPECT_EQ(port_->halted, 1);
    EXPECT_EQ(port_->connected, 0); // a failed set-up is a failed connect
    EXPECT_EQ(usb_urb_pool_free(), USB_URB_POOL);
}

TEST_F(UsbEpsonSetupTest, WrongAnswerFailsAtOnce) {
    port_->connect(0);
    start_setup(0);
    ASSERT_TRUE(pump_fake([&] { return capture(0).size() >= kSwitchBytes || setup_done_; }));
    Ticks start = now;
    printer(0, "reply 000000080100c501");
    ASSERT_TRUE(pump_fake([&] { return capture(0).size() >= 2 * kSwitchBytes || setup_done_; }));
    EXPECT_LT(now - start, 6000); // the retry starts without waiting for the time-out
    printer(0, "reply 000000080100c501");
    ASSERT_TRUE(pump_fake([&] { return setup_done_; }));
    EXPECT_EQ(setup_result_, -1);
    EXPECT_EQ(port_->connected, 0);
}

TEST_F(UsbEpsonSetupTest, ModeOneOnlySelectsTheInterface) {
    port_->connect(0);
    start_setup(1);
    ASSERT_TRUE(pump_fake([&] { return setup_done_; }));
    EXPECT_EQ(setup_result_, 0);
    EXPECT_EQ(port_->halted, 0);
    EXPECT_EQ(capture(0), "");
    EXPECT_EQ(count("\"req\":\"USBDEVFS_RESET\""), 1);
}

} // namespace

namespace {

// A USB-to-parallel cable on a board that reaches its printer through one. Its waits run in
// tasks on a fake clock that every main-loop pass moves on by one poll period.
class UsbCableTest : public UsbFakeClockSetupTest {
  protected:
    void SetUp() override {
        UsbFakeClockSetupTest::SetUp();
        if (IsSkipped()) return;
        g_product.hw_project = 298;
        g_params.pp[0].ecp = 0;
        replug_as("0x067B", "0x0901", false);
    }
    static bool pump_fake(const std::function<bool()>& done) {
        return UsbFakeClockSetupTest::pump_fake(done, 20000);
    }
    // Runs `step` in a task of its own; `step_done_` tells when it has returned.
    void start_task(std::function<void()> step) {
        step_done_ = false;
        step_ = [this, step] {
            step();
            step_done_ = true;
        };
        step_task_ = spawn(&step_, "cable");
    }
    bool connect_in_task() {
        start_task([this] { port_->connect(0); });
        return pump_fake([&] { return step_done_; });
    }
    int setup_in_task() {
        int result = 99;
        start_task([this, &result] { result = port_->setup(0); });
        EXPECT_TRUE(pump_fake([&] { return step_done_; }));
        return result;
    }
    // The log lines from `from` on hold each of `order` in that order.
    ::testing::AssertionResult in_order(size_t from, const std::vector<std::string>& order) {
        std::vector<std::string> lines = log_lines(printer_name(0));
        size_t at = from;
        for (const std::string& want : order) {
            while (at < lines.size() && lines[at].find(want) == std::string::npos)
                ++at;
            if (at >= lines.size()) return ::testing::AssertionFailure() << "missing: " << want;
            ++at;
        }
        return ::testing::AssertionSuccess();
    }
    std::string status_text() {
        char text[2048] = "";
        PortTextBuffer out{text, sizeof text};
        port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&out));
        return text;
    }

    std::function<void()> step_;
    bool step_done_ = false;
    int step_task_ = -1;
};

const char kCableStatus[] = "\"req\":\"CABLE_STATUS\",\"request_type\":193,\"request\":3,"
                            "\"value\":0,\"index\":0,\"length\":4";
const char kNibbleMode[] = "\"req\":\"CABLE_MODE\",\"request_type\":193,\"request\":4,"
                           "\"value\":3,\"index\":0,\"length\":4";

TEST_F(UsbCableTest, StartAndSetUpResetTheCableAndForceNibbleMode) {
    ASSERT_TRUE(connect_in_task());
    ASSERT_EQ(port_->connected, 1);
    EXPECT_TRUE(in_order(log_from_, {kCableStatus, "\"req\":\"USBDEVFS_RESET\"", kNibbleMode,
                                     "\"req\":\"USBDEVFS_CLAIMINTERFACE\"", "GET_DEVICE_ID"}));
    size_t setup_from = log_lines(printer_name(0)).size();
    EXPECT_EQ(setup_in_task(), 0);
    EXPECT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->halted, 0);
    EXPECT_TRUE(
        in_order(setup_from, {"GET_DEVICE_ID", "\"req\":\"USBDEVFS_RESET\"",
                              "\"req\":\"USBDEVFS_RELEASEINTERFACE\",\"interface\":0", kNibbleMode,
                              "\"req\":\"USBDEVFS_CLAIMINTERFACE\",\"interface\":0",
                              "\"req\":\"USBDEVFS_SETCONFIGURATION\",\"configuration\":1",
                              "\"req\":\"USBDEVFS_SETINTERFACE\",\"interface\":0,\"alt\":0"}));
    // Only the first set-up after start resets the cable.
    size_t again_from = log_lines(printer_name(0)).size();
    EXPECT_EQ(setup_in_task(), 0);
    EXPECT_FALSE(in_order(again_from, {"\"req\":\"USBDEVFS_RESET\""}));

    start_job({"through the cable\n"});
    ASSERT_TRUE(pump_fake([&] { return done_; }));
    EXPECT_EQ(capture(0), "through the cable\n");
}

TEST_F(UsbCableTest, WithEcpNoModeIsForced) {
    g_params.pp[0].ecp = 1;
    ASSERT_TRUE(connect_in_task());
    ASSERT_EQ(port_->connected, 1);
    EXPECT_EQ(setup_in_task(), 0);
    EXPECT_EQ(count("\"req\":\"USBDEVFS_RESET\""), 2);
    EXPECT_EQ(count("CABLE_MODE"), 0);
}

TEST_F(UsbCableTest, FirstStartWaitsUntilTheCableIsReady) {
    printer(0, "cable status 0x80 0 0 0");
    Ticks start = now;
    start_task([this] { port_->connect(0); });
    ASSERT_TRUE(pump_fake([&] { return now - start >= 2000; }));
    printer(0, "cable status 0x40 0 0 0");
    ASSERT_TRUE(pump_fake([&] { return now - start >= 4000; }));
    EXPECT_FALSE(step_done_);
    EXPECT_EQ(port_->connected, 0);
    printer(0, "cable status 0x3F 0 0 0");
    ASSERT_TRUE(pump_fake([&] { return step_done_; }));
    EXPECT_LT(now - start, 4200);
    EXPECT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->first_start, 0);

    // Later starts do not wait.
    port_->disconnect();
    printer(0, "cable status 0xC0 0 0 0");
    start = now;
    ASSERT_TRUE(connect_in_task());
    EXPECT_EQ(port_->connected, 1);
    EXPECT_LT(now - start, 100);
}

// A session layered on the port marks a first start on the port object when its printer leaves
// (restarts): the next connect waits for the cable again; an unmarked connect does not.
TEST_F(UsbCableTest, AMarkedFirstStartWaitsForTheCableAgain) {
    struct Case {
        uint32_t project;
        bool marked;
    };
    const Case cases[] = {{298, true}, {314, true}, {298, false}, {314, false}};
    ASSERT_TRUE(connect_in_task());
    for (const Case& c : cases) {
        std::string what = std::to_string(c.project) + (c.marked ? " marked" : " unmarked");
        g_product.hw_project = c.project;
        port_->disconnect();
        PeripheralIO* generic = port_;
        generic->first_start = c.marked ? 1 : 0;
        printer(0, "cable status 0x80 0 0 0");
        Ticks start = now;
        start_task([this] { port_->connect(0); });
        if (c.marked) {
            ASSERT_TRUE(pump_fake([&] { return now - start >= 1000; })) << what;
            EXPECT_FALSE(step_done_) << what;
            printer(0, "cable status 0 0 0 0");
        }
        ASSERT_TRUE(pump_fake([&] { return step_done_; })) << what;
        EXPECT_EQ(port_->connected, 1) << what;
        EXPECT_EQ(generic->first_start, 0) << what;
        if (c.marked)
            EXPECT_LT(now - start, 1000 + 100) << what;
        else
            EXPECT_LT(now - start, 100) << what;
    }
}

TEST_F(UsbCableTest, FirstStartGivesUpAfterItsLimit) {
    printer(0, "cable status 0xC0 0 0 0");
    Ticks start = now;
    ASSERT_TRUE(connect_in_task());
    EXPECT_GE(now - start, 100 + 12000);
    EXPECT_LT(now - start, 100 + 12000 + 200);
    EXPECT_EQ(port_->connected, 1); // the connect goes on without the cable's word
}

// A plain USB printer on such a board stalls the cable status request: that status counts as
// zero, so its first start does not wait.
TEST_F(UsbCableTest, APrinterWithoutTheCableStatusIsNotWaitedFor) {
    replug_as("0x1209", "0x5050", false);
    Ticks start = now;
    ASSERT_TRUE(connect_in_task());
    EXPECT_EQ(port_->connected, 1);
    EXPECT_EQ(port_->first_start, 0);
    EXPECT_LT(now - start, 300);
    EXPECT_EQ(count("\"req\":\"CONTROL\",\"request_type\":193,\"request\":3"), 1);
}

// A stop ends the wait for a busy cable at once; the waiting task's own loop still sees it.
TEST_F(UsbCableTest, AStopEndsTheWaitForTheCable) {
    printer(0, "cable status 0x80 0 0 0");
    uint32_t seen_after = 0;
    start_task([this, &seen_after] {
        port_->connect(0);
        seen_after = task_wait(EV_PORTS_STOP, 1);
    });
    Ticks start = now;
    ASSERT_TRUE(pump_fake([&] { return now - start >= 1000; }));
    EXPECT_FALSE(step_done_);
    Ticks stop = now;
    task_signal(step_task_, EV_PORTS_STOP);
    ASSERT_TRUE(pump_fake([&] { return step_done_; }));
    EXPECT_LT(now - stop, 100);
    EXPECT_EQ(seen_after & EV_PORTS_STOP, uint32_t(EV_PORTS_STOP));
}

TEST_F(UsbCableTest, OnlineReadsTheCableStatus) {
    ASSERT_TRUE(connect_in_task());
    int before = count("CABLE_STATUS");
    EXPECT_EQ(port_->online(), 1);
    EXPECT_EQ(count("CABLE_STATUS"), before + 1);
    EXPECT_EQ(count("GET_PORT_STATUS"), 0);
}

TEST_F(UsbCableTest, StatusTextShowsTheCableRegisters) {
    char text[2048] = "unchanged";
    PortTextBuffer small{text, 2047};
    port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&small));
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(status_text(), "No printer device connected !!");
    ASSERT_TRUE(connect_in_task());
    struct Case {
        const char* regs;
        const char* text;
    };
    const Case cases[] = {
        {"0 0x01 0x02 0xff", "prolifics statusRegs:00 01 02 ff=[----:----]"},
        {"0xff 0 0 0", "prolifics statusRegs:ff 00 00 00=[BESf:aTPR]"},
        {"0xa5 0x10 0 0", "prolifics statusRegs:a5 10 00 00=[B-S-:-T-R]"},
        {"0x5a 0 0 0x80", "prolifics statusRegs:5a 00 00 80=[-E-f:a-P-]"},
    };
    for (const Case& c : cases) {
        printer(0, std::string("cable status ") + c.regs);
        EXPECT_EQ(status_text(), c.text) << c.regs;
    }
}

// On other boards the same cable is a plain printer for the port: no cable status requests.
TEST_F(UsbCableTest, OtherBoardsNeverAskTheCableStatus) {
    g_product.hw_project = 303;
    ASSERT_TRUE(connect_in_task());
    ASSERT_EQ(port_->connected, 1);
    EXPECT_EQ(setup_in_task(), 0);
    EXPECT_EQ(port_->online(), 1);
    EXPECT_EQ(status_text().rfind("USB2.0: ", 0), 0u);
    EXPECT_EQ(count("CABLE_STATUS"), 0);
    EXPECT_EQ(count("GET_PORT_STATUS"), 1);
}

} // namespace
