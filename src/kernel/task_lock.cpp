// TaskLock: a counting lock between tasks that hands over to its oldest waiter.
#include "kernel/kernel.h"

namespace {

constexpr int LOCK_RING = 9; // ring of 9 ids holding at most 8
constexpr int LOCK_WAITERS = 8;
constexpr uint32_t MSG_LOCK_HANDOVER = 2;

void ring_put(TaskLock* lock, int id) {
    lock->ring[lock->wpos] = id;
    lock->wpos = (lock->wpos + 1) % LOCK_RING;
    ++lock->queued;
}

int ring_take(TaskLock* lock) {
    int id = lock->ring[lock->rpos];
    lock->rpos = (lock->rpos + 1) % LOCK_RING;
    --lock->queued;
    return id;
}

// Takes the caller's id out of the ring, keeping the others in order; true when found.
bool ring_remove(TaskLock* lock, int id) {
    bool found = false;
    for (int n = lock->queued; n > 0; --n) {
        int queued = ring_take(lock);
        if (!found && queued == id) {
            found = true;
            continue;
        }
        ring_put(lock, queued);
    }
    return found;
}

} // namespace

bool lock_take(TaskLock* lock, int32_t timeout) {
    lock->count += 1;
    if (lock->count == 1) return true;
    return lock_wait(lock, timeout) == 1;
}

int lock_wait(TaskLock* lock, int32_t timeout) {
    int self = task_current_id();
    if (self < 0 || lock->queued >= LOCK_WAITERS) {
        lock->count -= 1;
        return 0;
    }
    ring_put(lock, self);
    if (task_receive(MSG_LOCK_HANDOVER, timeout) != -1) return 1;
    if (ring_remove(lock, self)) lock->count -= 1;
    return 0;
}

void lock_release(TaskLock* lock) {
    lock->count -= 1;
    if (lock->count >= 1 && lock->queued > 0) task_post(ring_take(lock), MSG_LOCK_HANDOVER, 0);
}
