/*
 * Runs several tasks against one TaskLock and checks who gets it, in what order, and what its two
 * counters say. Every task runs locker on the fixture's shared scene: it tries to take the lock,
 * stores the outcome under its own task id and, if asked, keeps the lock until the test signals
 * 0x4. Tasks act only when the test lets them run, so run_ready has to follow each step whose
 * effect is checked.
 */
#include "kernel_fixture.h"

#include <vector>

namespace {

struct LockScene {
    TaskLock lock;
    std::vector<int> acquired; // task ids in the order they got the lock
    int result[TASK_MAX] = {};
    // Read by a locker when it runs, not when it is created, so a test must call run_ready before
    // it changes this for the next task.
    int32_t timeout = 0;
};

// Takes the lock, notes it, holds it until event 0x4 when asked (arg2), then releases.
void locker(intptr_t arg1, intptr_t hold) {
    auto* scene = reinterpret_cast<LockScene*>(arg1);
    int self = task_current_id();
    bool got = lock_take(&scene->lock, scene->timeout);
    scene->result[self] = got ? 1 : 0;
    if (got) {
        scene->acquired.push_back(self);
        if (hold) task_wait(0x4, 0);
        lock_release(&scene->lock);
    }
    task_exit();
}

class LockTest : public KernelTest {
  protected:
    LockScene scene;
    int start(bool hold) {
        return task_create(locker, 256, reinterpret_cast<intptr_t>(&scene), hold, "locker");
    }
};

TEST_F(LockTest, ReleaseHandsTheLockToTheOldestWaiter) {
    int holder = start(true);
    run_ready();
    ASSERT_EQ(scene.lock.count, 1);
    int w1 = start(false), w2 = start(false), w3 = start(false);
    run_ready();
    // The count covers the holder and its waiters, 1 + 3 = 4, while queued covers the waiters
    // alone.
    EXPECT_EQ(scene.lock.count, 4);
    EXPECT_EQ(scene.lock.queued, 3);

    task_signal(holder, 0x4);
    run_ready();
    EXPECT_EQ(scene.acquired, (std::vector<int>{holder, w1, w2, w3}));
    EXPECT_EQ(scene.lock.count, 0);
    EXPECT_EQ(scene.lock.queued, 0);
}

TEST_F(LockTest, AWaiterThatTimesOutLeavesTheOthersInOrder) {
    int holder = start(true);
    run_ready();
    int w1 = start(false);
    run_ready();
    scene.timeout = 10;
    int w2 = start(false);
    run_ready();
    scene.timeout = 0;
    int w3 = start(false);
    run_ready();
    EXPECT_EQ(scene.lock.count, 4);

    advance(10);
    EXPECT_EQ(scene.result[w2], 0);
    // result starts at 0, so the 0 above could also mean still waiting; the freed slot proves that
    // the task gave up and exited.
    EXPECT_EQ(task_slot(w2)->state, TASK_FREE);
    EXPECT_EQ(scene.lock.count, 3);
    EXPECT_EQ(scene.lock.queued, 2);

    task_signal(holder, 0x4);
    run_ready();
    EXPECT_EQ(scene.acquired, (std::vector<int>{holder, w1, w3}));
    EXPECT_EQ(scene.lock.count, 0);
}

TEST_F(LockTest, NinthWaiterIsRefusedAtOnce) {
    int holder = start(true);
    run_ready();
    for (int i = 0; i < 8; ++i)
        start(false);
    run_ready();
    EXPECT_EQ(scene.lock.count, 9);
    EXPECT_EQ(scene.lock.queued, 8);

    int ninth = start(false);
    run_ready();
    EXPECT_EQ(scene.result[ninth], 0);
    EXPECT_EQ(task_slot(ninth)->state, TASK_FREE);
    EXPECT_EQ(scene.lock.count, 9); // back as before

    task_signal(holder, 0x4);
    run_ready();
    EXPECT_EQ(scene.acquired.size(), 9u);
    EXPECT_EQ(scene.lock.count, 0);
}

TEST_F(LockTest, WaitFromTheKernelContextFailsAndRestoresTheCount) {
    scene.lock.count = 1; // held by someone
    EXPECT_FALSE(lock_take(&scene.lock, 0));
    EXPECT_EQ(scene.lock.count, 1);
    scene.lock.count = 2; // raised by a caller, then the wait
    // lock_wait expects the caller to be counted already and takes that one back when it fails, 2
    // to 1.
    EXPECT_EQ(lock_wait(&scene.lock, 0), 0);
    EXPECT_EQ(scene.lock.count, 1);
    EXPECT_EQ(scene.lock.queued, 0);

    TaskLock free_lock;
    EXPECT_TRUE(lock_take(&free_lock, 0)); // a free lock is taken anywhere
    EXPECT_EQ(free_lock.count, 1);
}

} // namespace
