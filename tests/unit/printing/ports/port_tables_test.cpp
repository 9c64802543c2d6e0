// Port tables, the port-by-index interface and port set-up from the product's port letters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_port.h"
#include "ports_fixture.h"
#include "printing/ports/serial/serial_port.h"

namespace {

// Checks the port tables, the calls that take a port index, and port set-up, using stub ports that
// record what they are asked. Tests put stubs into the tables with install or let port_setup
// create them through registered drivers. Calls that may have to wait run inside a spawned task,
// and the test then inspects the stub's queue, controls and lock. TearDown frees whatever the
// tables still hold, so a test must not delete an object that it leaves in a slot.
class PortTablesTest : public PortsTest {
  protected:
    void TearDown() override {
        // Every object the set-up or the test put into a table, once.
        std::set<PeripheralIO*> objects;
        // An object is often in both tables; the set keeps it once, which prevents a double
        // delete.
        for (int i = 0; i < PORT_COUNT; ++i) {
            objects.insert(port_physical(i));
            objects.insert(port_active(i));
        }
        // The shared placeholder fills the empty slots and does not belong to the test.
        objects.erase(port_placeholder());
        // Reset while the objects are still alive, so that no slot points to freed memory.
        port_tables_init();
        for (PeripheralIO* p : objects) {
            if (p->kind == PORT_KIND_SERIAL) {
                // Serial ports come from the real driver and are taken apart in layers: the serial
                // part, then the common part, then the memory.
                serial_port_destroy(static_cast<SerialPort*>(p));
                pio_destroy(p);
                port_free(p);
            } else {
                stub_delete(stub(p));
            }
        }
        PortsTest::TearDown();
    }
    static void run_ready() {
        // The limit of 1000 rounds ends the loop even if a task stays ready forever.
        for (int k = 0; k < 1000 && task_ready_count() > 0; ++k)
            task_schedule();
    }
    StubPort* install(int i, const char* device_id) {
        StubPort* p = stub_new(0, i, PORT_KIND_USB);
        // The reply starts with a two-byte length that counts itself: "MFG:x;" has 6 characters,
        // so the bytes are 0 and 8. The high byte is fixed at zero, so the text must stay below
        // 254 characters.
        std::string reply = std::string(1, '\0') + char(strlen(device_id) + 2) + device_id;
        device_id_store(p, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        scan_device_id(p);
        p->connected = 1;
        port_set_physical(i, p);
        port_set_active(i, p);
        return p;
    }
};

TEST_F(PortTablesTest, EveryIndexAnswersAndOutOfRangeGetsThePlaceholder) {
    set_product("UUUUUUUU");
    install(3, "MFG:hp;MDL:LaserJet;CMD:PJL,PCL;");
    // Covers the eight slots and one index beyond each end; apart from slot 3, they must all
    // behave alike.
    for (int i = -1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        bool stubbed = i == 3;
        EXPECT_EQ(port_physical(i) == port_placeholder(), !stubbed);
        EXPECT_EQ(port_status_word(i), stubbed ? 0x18 : 0x200);
        EXPECT_STREQ(port_device_id(i), stubbed ? "MFG:hp;MDL:LaserJet;CMD:PJL,PCL;" : "");
        EXPECT_STREQ(port_model(i), stubbed ? "LaserJet" : "");
        EXPECT_STREQ(port_manufacturer(i), stubbed ? "hp" : "");
        EXPECT_STREQ(port_command_set(i), stubbed ? "PJL,PCL" : "");
        EXPECT_STREQ(port_serial_number(i), "");
        EXPECT_EQ(port_writable(i), stubbed ? 1 : -1);
        EXPECT_EQ(port_descriptor(i), 0);
        EXPECT_EQ(port_has_data(i, ~0u), 0u);
        Buffer chunk;
        EXPECT_EQ(port_next_received(i, &chunk), 0);
        EXPECT_EQ(port_job_handle(i), -1);
    }
    EXPECT_EQ(port_open_reverse(-1), 0);
    EXPECT_EQ(port_open_reverse(8), 0);
    Buffer rec{};
    EXPECT_EQ(port_write(8, &rec), 0);
}

TEST_F(PortTablesTest, RefusedStatusWordFallsBackToTheClaim) {
    StubPort* p = install(1, "MFG:x;");
    p->refuse_status = true;
    EXPECT_EQ(port_status_word(1), 0x200);
    static PortClaimProvider claims;
    // Adds the index to the base, so 0x1001 shows that the provider was asked about port 1.
    claims.status = [](int i) -> uint16_t { return static_cast<uint16_t>(0x1000 + i); };
    port_claim_provider_add(&claims);
    EXPECT_EQ(port_status_word(1), 0x1001);
}

TEST_F(PortTablesTest, InAStopAPortLeftAloneIsNotAskedForItsStatus) {
    StubPort* p = install(1, "MFG:x;");
    // Counts status requests only, because the stub records its other control calls in the same
    // list.
    auto asked = [p] {
        return std::count(p->controls.begin(), p->controls.end(), PCTL_STATUS_WORD);
    };
    EXPECT_EQ(port_status_word(1), 0x18);
    EXPECT_EQ(asked(), 1);
    ports_stop_begin();
    EXPECT_EQ(port_status_word(1), 0x200); // the status the claims last reported: none here
    EXPECT_EQ(asked(), 1);
}

TEST_F(PortTablesTest, DataReceivedIsSeenAndDrainedOnReverseOpen) {
    StubPort* p = install(2, "MFG:x;");
    p->owner_task = 5;
    ring_append(p, reinterpret_cast<const uint8_t*>("old"), 3);
    receive_dispatch(p, p->owner_task);
    EXPECT_EQ(port_has_data(2, EV_PORT_DATA), EV_PORT_DATA);
    EXPECT_EQ(port_has_data(2, EV_PORT_IO), 0u);
    // The port has to be without an owner again before the job below can open it for itself.
    p->owner_task = -1;
    int opened = -1, wrote = -1;
    // Opening and writing run in a task, as a real job would; the three old bytes must be gone
    // afterwards, and the new record must be the only one queued.
    std::function<void()> job = [&] {
        opened = port_open_reverse(2);
        Buffer rec;
        buffer_alloc(&rec, 4);
        rec.length = 4;
        wrote = port_write(2, &rec);
        port_close_reverse(2);
    };
    spawn(&job);
    run_ready();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(p->rx_count, 0); // drained when the job opened the port
    EXPECT_EQ(p->queue.size(), 1u);
    EXPECT_EQ(port_job_handle(2), -1);
    EXPECT_EQ(p->lock.count, 0);
}

// A shallow copy of the record the encoder saw last, used only to tell whether it was called.
Buffer g_seen_in{};

TEST_F(PortTablesTest, BinaryProtocolEncodesIntoANewRecord) {
    StubPort* p = install(0, "MFG:x;");
    static PortClaimProvider claims;
    claims.mode = [](int) -> uint32_t { return 0x4; };
    port_claim_provider_add(&claims);
    claims.binary_encode = [](int, const Buffer* in, Buffer* out, uint32_t flags) {
        g_seen_in = *in;
        // Not reached for the empty record: port_write must pass that one on without calling the
        // encoder, as the check on g_seen_in shows.
        if (in->length == 0) return 0;
        buffer_alloc(out, in->length * 2);
        out->length = in->length * 2;
        // Puts the mode bits into the output, so the queued record proves that the flags reached
        // the encoder. Three bytes in give six bytes out.
        out->data[0] = static_cast<uint8_t>(flags);
        return 1;
    };
    int results[2] = {-1, -1};
    Buffer recs[2];
    std::function<void()> job = [&] {
        port_open_reverse(0);
        buffer_alloc(&recs[0], 3);
        recs[0].length = 3;
        results[0] = port_write(0, &recs[0]);
        buffer_alloc(&recs[1], 3);
        // Cleared between the two writes, so data that is still null afterwards means the encoder
        // was not called again.
        g_seen_in = Buffer{};
        results[1] = port_write(0, &recs[1]); // empty: the flush marker goes as it is
        port_close_reverse(0);
    };
    spawn(&job);
    run_ready();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(recs[0].flags, 0u); // the caller's record was released
    ASSERT_EQ(p->queue.size(), 2u);
    EXPECT_EQ(p->queue.front().length, 6);
    EXPECT_EQ(p->queue.front().data[0], 0x4);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(g_seen_in.data, nullptr); // never handed to the encoder
    EXPECT_EQ(p->queue.back().length, 0);
    EXPECT_EQ(p->queue.back().base, recs[1].base); // the caller's own record, now the port's
}

TEST_F(PortTablesTest, BinaryProtocolWithoutMemoryLeavesTheRecordToTheCaller) {
    StubPort* p = install(0, "MFG:x;");
    static PortClaimProvider claims;
    claims.mode = [](int) -> uint32_t { return 0x8; };
    claims.binary_encode = [](int, const Buffer*, Buffer* out, uint32_t) {
        *out = Buffer{}; // the encoder found no memory
        return 0;
    };
    port_claim_provider_add(&claims);
    int result = -1;
    Buffer rec;
    std::function<void()> job = [&] {
        port_open_reverse(0);
        buffer_alloc(&rec, 3);
        rec.length = 3;
        result = port_write(0, &rec);
        port_close_reverse(0);
    };
    spawn(&job);
    run_ready();
    // A result of 0 means that ownership did not move: nothing is queued, and the caller has to
    // release the record itself, as is done below.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(p->queue.empty());
    EXPECT_EQ(rec.flags, BUF_HEAP); // still the caller's
    buffer_release(&rec);
}

int g_pool_released = 0;

TEST_F(PortTablesTest, ReleaseBufferByItsFlags) {
    g_pool_released = 0;
    uint8_t pool_item[8];
    // The storage is on the stack, so the release must go through the record's own callback and
    // must not free the memory.
    Buffer pooled{pool_item, 8, 8, pool_item, BUF_REQPOOL, [](Buffer*) { ++g_pool_released; }};
    port_release_buffer(0, &pooled);
    EXPECT_EQ(g_pool_released, 1);
    Buffer heap;
    ASSERT_EQ(buffer_alloc(&heap, 8), 1);
    port_release_buffer(0, &heap);
    EXPECT_EQ(heap.flags, 0u);
    EXPECT_EQ(heap.base, nullptr);
}

// ---- Port set-up ----------------------------------------------------------------------------

struct Created {
    // One call of create_stub, with the arguments that port_setup passed.
    char letter;
    int device_number;
    int port_index;
};
std::vector<Created> g_created;
// Shared by the listener and the stub drivers, so their relative order can be checked.
std::vector<std::string> g_order;

// The driver gets only two numbers when it is called, so its letter and kind are built in as
// template arguments, giving one function for each registration.
template <char L, int32_t K> PeripheralIO* create_stub(int device_number, int port_index) {
    g_created.push_back({L, device_number, port_index});
    g_order.push_back(std::string("create ") + L);
    return stub_new(device_number, port_index, K);
}

// Does nothing, as the test only asks whether the task was started.
void usb_portd_body(intptr_t, intptr_t) {}

struct SetupCase {
    const char* letters;
    std::vector<Created> created;
    std::vector<int> serial_at; // indexes holding a serial port object
    bool usb_portd;
};

// Device numbers count per letter, while the index follows the position in the string: "UUCS"
// gives U devices 0 and 1, C device 0 at index 2 and serial device 0 at index 3. An X takes up a
// position without creating anything, so in "XS" the serial port is at index 1.
TEST_F(PortTablesTest, SetupFromThePortLetters) {
    const SetupCase cases[] = {
        {"", {}, {}, false},
        {"U", {{'U', 0, 0}}, {}, true},
        {"S", {}, {0}, false},
        {"US", {{'U', 0, 0}}, {1}, true},
        {"UUCS", {{'U', 0, 0}, {'U', 1, 1}, {'C', 0, 2}}, {3}, true},
        {"UC", {{'U', 0, 0}, {'C', 0, 1}}, {}, true},
        {"XS", {}, {1}, false},
        {"XB", {{'B', 0, 1}}, {}, true},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.letters);
        // Each row needs empty tables and registries, so the fixture is torn down and set up
        // again. In this order, the framework's own final TearDown still finds a fixture that is
        // set up.
        TearDown();
        SetUp();
        g_created.clear();
        g_order.clear();
        set_product(c.letters);
        port_driver_register('U', PORT_KIND_USB, create_stub<'U', PORT_KIND_USB>);
        port_driver_register('C', PORT_KIND_LPT, create_stub<'C', PORT_KIND_LPT>);
        port_driver_register('B', PORT_KIND_EPSON_CARD, create_stub<'B', PORT_KIND_EPSON_CARD>);
        serial_port_install();
        static Listener net_init;
        net_init.notify = [](intptr_t) { g_order.push_back("net_init"); };
        event_listen(g_port_setup_started, &net_init);
        static PortFeature usb_side;
        usb_side.usb_side_task = usb_portd_body;
        usb_side.task_name = "usb_printer_portd";
        port_feature_add(&usb_side);

        EXPECT_EQ(port_setup(), 1);

        ASSERT_EQ(g_created.size(), c.created.size());
        for (size_t k = 0; k < c.created.size(); ++k) {
            EXPECT_EQ(g_created[k].letter, c.created[k].letter);
            EXPECT_EQ(g_created[k].device_number, c.created[k].device_number);
            EXPECT_EQ(g_created[k].port_index, c.created[k].port_index);
            // A B port is entered in slot 0 whatever its position: for "XB" it is found there,
            // although its own port_index stays 1.
            int entry = c.created[k].letter == 'B' ? 0 : c.created[k].port_index;
            EXPECT_EQ(port_physical(entry)->device_number, c.created[k].device_number);
            EXPECT_EQ(port_physical(entry)->port_index, c.created[k].port_index);
        }
        ASSERT_FALSE(g_order.empty());
        // The listener must have run before any driver creates a port.
        EXPECT_EQ(g_order.front(), "net_init");
        int serial_number = 0;
        for (int i = 0; i < PORT_COUNT; ++i) {
            PeripheralIO* p = port_physical(i);
            bool serial = std::find(c.serial_at.begin(), c.serial_at.end(), i) != c.serial_at.end();
            EXPECT_EQ(p->kind == PORT_KIND_SERIAL, serial) << "entry " << i;
            if (serial) {
                auto* s = static_cast<SerialPort*>(p);
                EXPECT_EQ(s->device_number, serial_number);
                // Device numbers start at 0 and the paths at 1, so serial device 0 opens
                // /dev/ttyS1.
                EXPECT_EQ(std::string(s->path), "/dev/ttyS" + std::to_string(serial_number + 1));
                EXPECT_EQ(s->fd, -1); // no serial device in this root
                ++serial_number;
            }
            EXPECT_EQ(port_active(i), port_placeholder()); // connected only by the daemon
        }
        for (const Created& k : c.created) {
            if (k.letter != 'C') continue;
            auto& codes = stub(port_physical(k.port_index))->controls;
            // Set-up sends exactly these two timing controls to a C port, in this order and each
            // with the argument 500.
            EXPECT_EQ(codes, (std::vector<int>{PCTL_STROBE_TIME, PCTL_SETHOLD_TIME}));
            EXPECT_EQ(stub(port_physical(k.port_index))->control_args,
                      (std::vector<intptr_t>{500, 500}));
        }
        EXPECT_GE(task_find("portd"), 0);
        EXPECT_EQ(task_find("usb_printer_portd") >= 0, c.usb_portd);
        event_unlisten(&net_init);
    }
}

// The letters are known, but no driver has been registered, and set-up still returns 1.
TEST_F(PortTablesTest, LettersWithoutADriverKeepThePlaceholder) {
    set_product("UCSBR");
    EXPECT_EQ(port_setup(), 1);
    for (int i = 0; i < PORT_COUNT; ++i)
        EXPECT_EQ(port_physical(i), port_placeholder());
    EXPECT_EQ(port_status_word(0), 0x200);
    EXPECT_STREQ(port_device_id(0), "");
}

TEST(PortDrivers, LetterKinds) {
    EXPECT_EQ(port_kind_of_letter('U'), PORT_KIND_USB);
    EXPECT_EQ(port_kind_of_letter('C'), PORT_KIND_LPT);
    EXPECT_EQ(port_kind_of_letter('S'), PORT_KIND_SERIAL);
    EXPECT_EQ(port_kind_of_letter('B'), PORT_KIND_EPSON_CARD);
    EXPECT_EQ(port_kind_of_letter('R'), PORT_KIND_VASK);
    // Letters are matched by case, so a small u has no kind.
    EXPECT_EQ(port_kind_of_letter('u'), PORT_KIND_NONE);
}

// A job that learns of its port's loss judges its end only once an ending link layered on the
// device (an IEEE 1284.4 session) has let go of it: the device notes the job data it drops
// then. The wait ends when the device is let go, when the port daemon replaces the link, or
// at its bound; a plain port, a connected link and the placeholder are not waited for.
TEST_F(PortTablesTest, AnEndingLinkIsWaitedForUntilItLetsGoOfItsDevice) {
    // The values index the actives array below, so both must keep the same order.
    enum Active { ENDING_LINK, CONNECTED_LINK, PHYSICAL, PLACEHOLDER };
    enum End { NONE, DEVICE_LET_GO, LINK_REPLACED };
    struct Case {
        const char* name;
        Active active;
        End end;      // what the port daemon does after 10 ticks
        Ticks waited; // ticks the wait lasts
    };
    const Case cases[] = {
        {"the device let go", ENDING_LINK, DEVICE_LET_GO, 10},
        {"the link replaced", ENDING_LINK, LINK_REPLACED, 10},
        {"neither: the bound", ENDING_LINK, NONE, 2 * PORTD_PASS_TICKS},
        {"a connected link", CONNECTED_LINK, NONE, 0},
        {"a plain port", PHYSICAL, NONE, 0},
        {"no printer", PLACEHOLDER, NONE, 0},
    };
    StubPort* device = install(2, "MFG:hp;MDL:LaserJet;CMD:PJL,PCL;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernelClock::install_fake_clock(1000);
        // An earlier row may have cleared this, and the device is shared by all rows.
        device->connected = 1;
        StubPort* link = stub_new(0, 2, PORT_KIND_DOT4);
        link->connected = c.active == CONNECTED_LINK ? 1 : 0;
        PeripheralIO* actives[] = {link, link, device, port_placeholder()};
        port_set_active(2, actives[c.active]);
        // -1 means still waiting; if it never changes, the lower bound check below fails with
        // -1001.
        Ticks ended = -1;
        std::function<void()> waiter = [&] {
            port_wait_let_go(2);
            ended = FakeKernelClock::now;
        };
        ASSERT_GE(spawn(&waiter), 0);
        // Rows that need no wait end here, before the clock has moved, which gives them a wait of
        // 0.
        FakeKernelClock::run_ready();
        // The loop allows three passes, one more than the longest wait expected, so a wait without
        // an end fails the test and does not hang it.
        for (Ticks t = 0; t < 3 * PORTD_PASS_TICKS && ended < 0; ++t) {
            // The change comes after ten single-tick steps, at time 1010, which is the 10 in the
            // table.
            if (t == 10 && c.end == DEVICE_LET_GO) device->connected = 0;
            if (t == 10 && c.end == LINK_REPLACED) port_set_active(2, port_placeholder());
            FakeKernelClock::advance(1);
        }
        EXPECT_GE(ended - 1000, c.waited);
        EXPECT_LE(ended - 1000, c.waited + 6); // the look after the end, at most
        // The device goes back into the slot before the link is deleted, so the table does not
        // keep a dead pointer and TearDown finds the device.
        port_set_active(2, device);
        stub_delete(link);
        FakeKernelClock::remove_fake_clock();
    }
}

} // namespace
