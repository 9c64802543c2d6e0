// The base operations of PeripheralIO and the placeholder port.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <new>

#include "ports_fixture.h"

namespace {

// A driver stand-in with a small write queue the test empties by hand.
struct FakePort : PeripheralIO {
    int ready_answer = 1;
    // The default of 1 makes a second write wait until the test removes a record; 0 leaves no room
    // for even one.
    size_t capacity = 1;
    std::deque<Buffer> queue;
    // Arguments of each open in call order, refused ones included, so retries can be seen.
    std::vector<intptr_t> open_args;
    bool refuse_odd_arg = false;
};

// The cast is unchecked, so kFakeOps may be installed only on a FakePort.
FakePort* fake(PeripheralIO* p) {
    return static_cast<FakePort*>(p);
}

const PortOps kFakeOps = [] {
    // Starting from the base table keeps the real base code running for each operation not
    // replaced below, which is what these tests exercise.
    PortOps ops = g_base_port_ops;
    ops.ready = [](PeripheralIO* p, int, intptr_t) { return fake(p)->ready_answer; };
    ops.enqueue = [](PeripheralIO* p, Buffer* rec) {
        // Returning 0 leaves the record with the caller. Returning 1 takes it over: the queue then
        // holds the heap storage, and the test or TearDown releases it.
        if (fake(p)->queue.size() >= fake(p)->capacity) return 0;
        fake(p)->queue.push_back(*rec);
        return 1;
    };
    ops.open = [](PeripheralIO* p, int mode, intptr_t arg) {
        fake(p)->open_args.push_back(arg);
        if (fake(p)->refuse_odd_arg && (arg & 1)) return -1;
        // The base open still does the locking and builds the handle; the fake adds only the log
        // and the refusal.
        return pio_base_open(p, mode, arg);
    };
    return ops;
}();

class PeripheralTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        port_ = std::make_unique<FakePort>();
        pio_construct(port_.get(), 0, 0, "fake");
        // Set after pio_construct, so that the construction can't put other operations in its
        // place.
        port_->ops = &kFakeOps;
    }
    void TearDown() override {
        // Records still queued own heap storage that the deque would not free, so they are
        // released before the port goes.
        for (Buffer& b : port_->queue)
            buffer_release(&b);
        pio_destroy(port_.get());
        port_.reset();
        PortsTest::TearDown();
    }
    // Runs tasks until all are blocked or finished. The limit of 1000 rounds keeps a task that
    // stays ready from hanging the test.
    static void run_ready() {
        for (int k = 0; k < 1000 && task_ready_count() > 0; ++k)
            task_schedule();
    }
    std::unique_ptr<FakePort> port_;
};

TEST_F(PeripheralTest, PlaceholderAnswersWithTheDefaults) {
    PeripheralIO* ph = port_placeholder();
    EXPECT_EQ(ph->ops, &g_base_port_ops);
    EXPECT_EQ(ph->kind, PORT_KIND_NONE);
    EXPECT_EQ(ph->kind_name, nullptr);
    // The lowest port points to itself, not to null.
    EXPECT_EQ(ph->lower, ph);
    EXPECT_EQ(ph->owner_task, -1);
    EXPECT_EQ(ph->online(), 0);
    int32_t word = 0;
    EXPECT_EQ(ph->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word)), 0);
    EXPECT_EQ(word, 0x200);
    // Control writes a pointer through the argument. Starting from null shows that it was really
    // set, to an empty text.
    const char* id = nullptr;
    EXPECT_EQ(ph->control(0, PCTL_DEVICE_ID, reinterpret_cast<intptr_t>(&id)), 0);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(ph->control(0, 99, 0), -1);
    EXPECT_EQ(ph->ops->mib_get(ph, nullptr), 2);
    EXPECT_EQ(ph->ops->write_unit(ph), 1460);
    EXPECT_EQ(ph->ops->counts_pages(ph), 1);
    EXPECT_EQ(ph->ops->await_reply(ph, 0, 0), -1);
    Buffer rec;
    ASSERT_EQ(buffer_alloc(&rec, 16), 1);
    rec.length = 16;
    // A write to an unconnected port returns 0 and leaves ownership of the record unchanged.
    EXPECT_EQ(ph->write(PORT_WRITE, &rec, 0), 0); // never connected
    EXPECT_EQ(rec.flags, BUF_HEAP);               // still the caller's
    testing::internal::CaptureStdout();
    // Calling enqueue directly skips the connection check of write. The base version prints its
    // line, releases the record and reports it as taken, so the caller must not release it again.
    EXPECT_EQ(ph->enqueue(&rec), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DummyWrite\n");
    EXPECT_EQ(rec.flags, 0u); // released
    EXPECT_EQ(rec.base, nullptr);
}

TEST_F(PeripheralTest, ZeloFollowsTheCommandSet) {
    snprintf(port_->command_set, sizeof port_->command_set, "%s", "PJL,ZELO,EPL");
    EXPECT_EQ(port_->ops->is_zelo(port_.get()), 1);
    snprintf(port_->command_set, sizeof port_->command_set, "%s", "PJL,PCL");
    EXPECT_EQ(port_->ops->is_zelo(port_.get()), 0);
}

TEST_F(PeripheralTest, FlushTimeoutIsTheArgumentValueSignExtended) {
    EXPECT_EQ(port_->control(0, PCTL_FLUSH_TIMEOUT, 300), 0);
    EXPECT_EQ(port_->flush_timeout, 300);
    // As a 64-bit argument this is 4294967295, a positive number; only the low 32 bits are kept,
    // read as signed, which gives -1.
    EXPECT_EQ(port_->control(0, PCTL_FLUSH_TIMEOUT, static_cast<intptr_t>(0xFFFFFFFFu)), 0);
    EXPECT_EQ(port_->flush_timeout, -1);
    // Connecting starts with the timeout back at 0, so a setting from before does not carry over.
    port_->connect(0);
    EXPECT_EQ(port_->flush_timeout, 0);
}

TEST_F(PeripheralTest, OpenFromTheMainLoopAsksReadyAndTakesNoLock) {
    // Outside a task there is nothing to suspend, so a port that isn't ready makes the open fail
    // at once.
    port_->ready_answer = 0;
    EXPECT_EQ(port_->open(PORT_WRITE, 0), -1);
    port_->ready_answer = 1;
    int h = port_->open(PORT_WRITE, 0);
    EXPECT_EQ(h, PORT_WRITE | PORT_NO_TASK);
    EXPECT_EQ(port_->lock.count, 0);
    EXPECT_EQ(port_->owner_task, -1);
    // PORT_NO_TASK in the handle stands for a lock that was never taken; the count must stay 0
    // here and not fall to -1.
    port_->close(h);
    EXPECT_EQ(port_->lock.count, 0);
}

TEST_F(PeripheralTest, MainLoopHandleNeverWaitsAndKeepsARefusedRecord) {
    port_->connected = 1;
    // With no room at all a waiting write would never return, since no task is running that could
    // make room.
    port_->capacity = 0;
    int h = port_->open(PORT_WRITE, 0);
    Buffer rec;
    ASSERT_EQ(buffer_alloc(&rec, 8), 1);
    EXPECT_EQ(port_->write(h, &rec, 0), 0);
    buffer_release(&rec);
}

TEST_F(PeripheralTest, TasksQueueOnThePortLock) {
    // The owner starts at -2 because -1 already means "no owner"; a second task that never ran
    // would show.
    int h1 = 0, h2 = 0, owner_seen = -2;
    bool second_done = false;
    std::function<void()> first = [&] {
        h1 = port_->open(PORT_READ | PORT_WRITE, 0);
        task_wait(EV_RECORD, 0); // hold the port until told
        port_->close(h1);
    };
    std::function<void()> second = [&] {
        h2 = port_->open(PORT_WRITE, 0);
        owner_seen = port_->owner_task;
        port_->close(h2);
        second_done = true;
    };
    int t1 = spawn(&first, "first");
    int t2 = spawn(&second, "second");
    run_ready();
    EXPECT_EQ(h1, 3);
    EXPECT_EQ(port_->owner_task, t1);
    // The count includes the waiter: one holder plus one queued task make 2.
    EXPECT_EQ(port_->lock.count, 2);
    EXPECT_FALSE(second_done);
    // The first task wakes and closes, which hands the lock to the second; both finish within the
    // one run_ready below.
    task_signal(t1, EV_RECORD);
    run_ready();
    EXPECT_TRUE(second_done);
    EXPECT_EQ(h2, 2);
    EXPECT_EQ(owner_seen, t2);
    EXPECT_EQ(port_->lock.count, 0);
    EXPECT_EQ(port_->owner_task, -1);
}

TEST_F(PeripheralTest, OpenWithoutReadOrWriteGivesTheLockBack) {
    int h = 0;
    // Neither direction is asked for, so the open fails after taking the lock. A count left at 1
    // would block later openers.
    std::function<void()> body = [&] { h = port_->open(0, 0); };
    spawn(&body);
    run_ready();
    EXPECT_EQ(h, -1);
    EXPECT_EQ(port_->lock.count, 0);
    EXPECT_EQ(port_->owner_task, -1);
}

TEST_F(PeripheralTest, WriteWaitsForRoomAndEndsOnCancel) {
    port_->connected = 1;
    // A result of -1 means that the write has not returned yet, as write itself answers 1 or 0
    // here.
    int results[3] = {-1, -1, -1};
    Buffer recs[3];
    for (Buffer& b : recs)
        ASSERT_EQ(buffer_alloc(&b, 4), 1);
    std::function<void()> body = [&] {
        int h = port_->open(PORT_WRITE, 0);
        for (int k = 0; k < 3; ++k)
            results[k] = port_->write(h, &recs[k], 0);
        lock_release(&port_->lock);
    };
    int t = spawn(&body);
    run_ready();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], -1); // waiting for room
    // The driver sent a record: room, and the waiting writer hears of it.
    buffer_release(&port_->queue.front());
    port_->queue.pop_front();
    // Removing the record is not enough: the writer sleeps until this event and only then tries
    // the queue again.
    task_signal(t, EV_PORT_IO);
    run_ready();
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], -1);
    task_signal(t, EV_JOB_CANCEL);
    run_ready();
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(recs[2].flags, BUF_HEAP); // the refused record is still the caller's
    // The first record was released above and the second is in the queue for TearDown, which
    // leaves just this one to the test.
    buffer_release(&recs[2]);
}

TEST_F(PeripheralTest, CloseOfAHandleMarkedOneEmptiesTheRing) {
    int h = 0;
    std::function<void()> body = [&] {
        h = port_->open(PORT_READ, 0);
        ring_append(port_.get(), reinterpret_cast<const uint8_t*>("abc"), 3);
        // The mark is added only for the close; open returned a plain PORT_READ. The three bytes
        // are still unread at this point, so the empty ring comes from the close.
        port_->close(h | 0x100);
    };
    spawn(&body);
    run_ready();
    EXPECT_EQ(h, PORT_READ);
    EXPECT_EQ(port_->rx_count, 0);
    EXPECT_EQ(port_->lock.count, 0);
}

TEST_F(PeripheralTest, CloseAfterADisconnectKeepsTheLockCounting) {
    bool release = false;
    std::function<void()> holder = [&] {
        int h = port_->open(PORT_WRITE, 0);
        // The loop keeps the port held if the task is woken before the flag is set, so the close
        // surely comes after the disconnect.
        while (!release)
            task_wait(EV_RECORD, 0);
        port_->close(h);
    };
    int t = spawn(&holder, "holder");
    run_ready();
    ASSERT_EQ(port_->lock.count, 1);
    // Disconnect sets the lock count to 0 while the holder still has its handle. If the late close
    // took the count to -1, the next open would bring it to 0 and a second opener would get in
    // beside the first.
    port_->disconnect(); // the printer went away while the job held the port
    release = true;
    task_signal(t, EV_RECORD);
    run_ready();
    EXPECT_EQ(port_->lock.count, 0);
    // The lock still excludes: of two new openers the second waits.
    int h1 = 0, h2 = 0;
    std::function<void()> a = [&] {
        h1 = port_->open(PORT_WRITE, 0);
        task_wait(EV_RECORD, 0);
    };
    std::function<void()> b = [&] { h2 = port_->open(PORT_WRITE, 0); };
    spawn(&a, "a");
    spawn(&b, "b");
    run_ready();
    EXPECT_EQ(h1, PORT_WRITE);
    EXPECT_EQ(h2, 0); // still waiting
    EXPECT_EQ(port_->lock.count, 2);
}

TEST_F(PeripheralTest, DisconnectReturnsToTheConstructedState) {
    port_->connected = 1;
    port_->brand = 3;
    port_->layered = 1;
    port_->flush_timeout = 9;
    // Set by hand, with no task behind it, to show that disconnect clears the count whatever it
    // was.
    port_->lock.count = 2;
    snprintf(port_->model, sizeof port_->model, "%s", "M");
    // The length 5 covers the two length bytes and "MFG". It must be given explicitly, since the
    // data starts with a NUL.
    device_id_store(port_.get(), reinterpret_cast<const uint8_t*>("\0\x05MFG"), 5);
    ring_append(port_.get(), reinterpret_cast<const uint8_t*>("x"), 1);
    port_->disconnect();
    EXPECT_EQ(port_->connected, 0);
    EXPECT_EQ(port_->brand, 0);
    EXPECT_EQ(port_->layered, 0);
    EXPECT_EQ(port_->flush_timeout, 0);
    EXPECT_EQ(port_->lock.count, 0);
    EXPECT_STREQ(port_->model, "");
    EXPECT_STREQ(port_->raw_id, "");
    EXPECT_EQ(port_->rx_count, 0);
}

TEST_F(PeripheralTest, OpenForJobPicksTheArgumentByKind) {
    port_->kind = PORT_KIND_DOT4;
    EXPECT_GE(open_for_job(port_.get()), 1);
    EXPECT_EQ(port_->open_args.back(), 0x82);
    port_->kind = PORT_KIND_LPT;
    port_->device_number = 1;
    // The port's device number selects the parameter entry, here index 1. Its value 3 is odd, so
    // the fake refuses it and open_for_job tries again with 0, giving the arguments 3, 0.
    g_params.pp[1].ecp = 3;
    port_->refuse_odd_arg = true;
    port_->open_args.clear();
    EXPECT_EQ(open_for_job(port_.get()), PORT_WRITE | PORT_NO_TASK);
    EXPECT_EQ(port_->open_args, (std::vector<intptr_t>{3, 0}));
    port_->kind = PORT_KIND_USB;
    port_->open_args.clear();
    open_for_job(port_.get());
    EXPECT_EQ(port_->open_args, (std::vector<intptr_t>{0}));
}

TEST_F(PeripheralTest, OnlyObjectsFromPortAllocAreFreed) {
    auto* heap = new (port_alloc(sizeof(PeripheralIO))) PeripheralIO();
    pio_construct(heap, 0, 1, nullptr);
    // An object from port_alloc carries its own address as the mark; one from make_unique has null
    // there, and port_free goes by that difference.
    EXPECT_EQ(heap->heap_mark, heap);
    EXPECT_EQ(port_->heap_mark, nullptr);
    port_free(port_.get()); // not from port_alloc: nothing happens
    EXPECT_EQ(port_->kind_name, std::string("fake"));
    testing::internal::CaptureStderr();
    // Destroying writes a message to stderr, captured here, but keeps the memory; port_free must
    // follow as a separate step.
    pio_destroy(heap);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("~PeripheralIO "), std::string::npos);
    EXPECT_NE(message.find(" killme"), std::string::npos);
    port_free(heap); // freed (the leak checker of the sanitizer build would see it otherwise)
}

TEST_F(PeripheralTest, PjlSerialComesFromTheSession) {
    EXPECT_STREQ(port_pjl_serial(port_.get()), "");
    // Static, because the feature is registered by its address and has to stay valid until it is
    // removed.
    static PortFeature pjl;
    pjl.pjl_serial = [](PJL_Parser*) { return "SN123"; };
    port_feature_add(&pjl);
    // Any non-null pointer will do as a session, since the hook ignores its argument; it must not
    // be used as a real parser.
    port_->pjl = reinterpret_cast<PJL_Parser*>(port_.get());
    EXPECT_STREQ(port_pjl_serial(port_.get()), "SN123");
    // Taken out again so that the hook does not answer in later tests.
    port_feature_remove(&pjl);
}

} // namespace
