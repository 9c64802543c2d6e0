#include <gtest/gtest.h>

#include "kernel/clock_cache.h"
#include "kernel/kernel.h"
#include "kernel_clock.h"
#include "platform/board_io.h"

#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

// Counts the fine monotonic clock reads of this binary (each a system call on hosts whose clock
// source has no vDSO read) and passes every read on.
std::atomic<int> g_fine_reads{0};

extern "C" int clock_gettime(clockid_t id, timespec* ts) noexcept {
    using Read = int (*)(clockid_t, timespec*);
    static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (id == CLOCK_MONOTONIC) g_fine_reads.fetch_add(1, std::memory_order_relaxed);
    return real(id, ts);
}

namespace {

int64_t coarse_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The coarse clock's steps between two of its readings, plus one: a moment may read the fine
// clock once at its start and once more per step of the coarse clock.
int coarse_steps_between(int64_t before, int64_t after) {
    timespec res;
    clock_getres(CLOCK_MONOTONIC_COARSE, &res);
    int64_t step = std::max<int64_t>(res.tv_nsec, 1);
    return static_cast<int>((after - before) / step) + 1;
}

Ticks g_fake = 0;
Ticks fake_clock() {
    return g_fake;
}

TEST(Clock, TestSourceDrivesTicksAndUptime) {
    g_fake = 5000;
    clock_set_source(fake_clock);
    clock_init();
    EXPECT_EQ(clock_start_ticks(), 5000);
    g_fake = 5123;
    EXPECT_EQ(clock_ticks(), 5123);
    EXPECT_EQ(clock_uptime(), 123);
    clock_set_source(nullptr);
}

TEST(Clock, WithoutTheBoardTheProcessClockCountsTenMillisecondTicks) {
    ASSERT_EQ(g_board_fd, -1);
    struct tms unused;
    long per_second = sysconf(_SC_CLK_TCK);
    Ticks before = static_cast<Ticks>(times(&unused)) * TICKS_PER_SECOND / per_second;
    Ticks ticks = clock_ticks();
    Ticks after = static_cast<Ticks>(times(&unused)) * TICKS_PER_SECOND / per_second;
    EXPECT_GE(ticks, before - 1);
    EXPECT_LE(ticks, after + 1);
}

// A reading is reused for less than a millisecond after it was taken, never after the board
// clock was changed by hand, after it was dropped, or for a host clock that went back.
TEST(Clock, ReadingIsReusedOnlyWhileYoungerThanAMillisecondAndUnchanged) {
    struct Case {
        int64_t age_ns;
        uint32_t changes; // the board's change count when asked (3 when the reading was taken)
        bool forgotten;
        bool reused;
    } cases[] = {
        {0, 3, false, true},
        {CLOCK_REUSE_NS - 1, 3, false, true},
        {CLOCK_REUSE_NS, 3, false, false},
        {10 * CLOCK_REUSE_NS, 3, false, false},
        {-1, 3, false, false},
        {0, 3, true, false},
        {0, 4, false, false},
        {0, 2, false, false}, // a count that wrapped or restarted is a change too
    };
    for (const Case& c : cases) {
        ClockCache cache;
        EXPECT_FALSE(cache.fresh(5000, 3)); // nothing read yet
        cache.store(777, 5000, 3);
        if (c.forgotten) cache.forget();
        EXPECT_EQ(cache.fresh(5000 + c.age_ns, c.changes), c.reused)
            << c.age_ns << " " << c.changes << " " << c.forgotten;
        EXPECT_EQ(cache.ticks, 777);
    }
}

// A reading taken in the last millisecond of a tick is not reused once the next tick has begun:
// data that arrives then must not be dated a tick before a reading anyone could take after it.
TEST(Clock, ReadingIsNotReusedPastTheEndOfItsTick) {
    struct Case {
        int64_t taken_ns;
        int64_t asked_ns;
        bool reused;
    } cases[] = {
        {5 * CLOCK_TICK_NS, 5 * CLOCK_TICK_NS + CLOCK_REUSE_NS - 1, true},
        {6 * CLOCK_TICK_NS - CLOCK_REUSE_NS / 2, 6 * CLOCK_TICK_NS - 1, true},
        {6 * CLOCK_TICK_NS - CLOCK_REUSE_NS / 2, 6 * CLOCK_TICK_NS, false},
        {6 * CLOCK_TICK_NS - 1, 6 * CLOCK_TICK_NS + 1, false},
    };
    for (const Case& c : cases) {
        ClockCache cache;
        cache.store(777, c.taken_ns, 3);
        EXPECT_EQ(cache.fresh(c.asked_ns, 3), c.reused) << c.taken_ns << " " << c.asked_ns;
    }
}

// Within one moment the reading serves while the coarse clock stays and the board clock was not
// changed by hand; a new moment, or a forgotten reading, reads again.
TEST(Clock, AReadingServesItsMomentWhileTheCoarseClockAndTheBoardStay) {
    struct Case {
        int64_t coarse_asked;
        uint32_t changes_asked;
        bool new_moment;
        bool forgotten;
        bool current;
    } cases[] = {
        {4000, 3, false, false, true},  // nothing moved
        {8000, 3, false, false, false}, // the coarse clock moved on
        {4000, 4, false, false, false}, // the board clock was changed by hand
        {4000, 3, true, false, false},  // a new moment began
        {4000, 3, false, true, false},  // the reading was dropped
    };
    for (const Case& c : cases) {
        ClockCache cache;
        cache.store(777, 5000, 3);
        EXPECT_FALSE(cache.current(4000, 3)); // stored, but not yet confirmed in a moment
        cache.confirm(5000, 4000);
        if (c.new_moment) cache.new_moment();
        if (c.forgotten) cache.forget();
        EXPECT_EQ(cache.current(c.coarse_asked, c.changes_asked), c.current)
            << c.coarse_asked << " " << c.changes_asked << " " << c.new_moment << " "
            << c.forgotten;
    }
}

// Reading the clock again and again in one moment costs one fine host clock read, and one more
// per step of the coarse clock meanwhile; the next moment reads afresh.
TEST(Clock, AMomentReadsTheFineClockOnceWhileTheCoarseClockStays) {
    clock_set_source(nullptr);
    clock_new_moment();
    int64_t coarse_before = coarse_now_ns();
    int before = g_fine_reads.load();
    Ticks first = clock_ticks();
    for (int i = 0; i < 1000; ++i)
        EXPECT_GE(clock_ticks(), first);
    int reads = g_fine_reads.load() - before;
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, coarse_steps_between(coarse_before, coarse_now_ns()));
    // The next moment reads afresh once the coarse clock has moved on.
    int64_t coarse = coarse_now_ns();
    while (coarse_now_ns() == coarse) {
    }
    before = g_fine_reads.load();
    clock_new_moment();
    clock_ticks();
    EXPECT_EQ(g_fine_reads.load() - before, 1);
}

// A new moment keeps the last reading only while the coarse clock shows that its tick cannot
// have ended: the coarse clock has not stepped since, and its next step comes within the tick.
TEST(Clock, ANewMomentKeepsAReadingWhoseTickCannotHaveEnded) {
    constexpr int64_t STEP = 4'000'000; // a 250 Hz host timer
    constexpr int64_t TICK = 7 * CLOCK_TICK_NS;
    struct Case {
        int64_t coarse_at_read, read_ns, coarse_now;
        uint32_t changes_now;
        int64_t step;
        bool holds;
    } cases[] = {
        {TICK, TICK + 100'000, TICK, 3, STEP, true},                            // early in the tick
        {TICK + 6'000'000, TICK + 6'500'000, TICK + 6'000'000, 3, STEP, true},  // ends at the tick
        {TICK + 6'500'000, TICK + 7'000'000, TICK + 6'500'000, 3, STEP, false}, // may pass it
        {TICK, TICK + 100'000, TICK + STEP, 3, STEP, false},       // the coarse clock stepped
        {TICK, TICK + 100'000, TICK, 4, STEP, false},              // the board clock was set
        {TICK, TICK + 100'000, TICK, 3, CLOCK_TICK_NS + 1, false}, // a step longer than a tick
        {TICK - 1'000'000, TICK + 100'000, TICK - 1'000'000, 3, STEP, true},  // read past a step
        {TICK - 1'000'000, TICK - 500'000, TICK - 1'000'000, 3, STEP, false}, // tick ends first
    };
    for (const Case& c : cases) {
        ClockCache cache;
        cache.store(777, c.read_ns, 3);
        EXPECT_FALSE(cache.tick_holds(c.coarse_now, c.changes_now, c.step)); // not confirmed yet
        cache.confirm(c.read_ns, c.coarse_at_read);
        EXPECT_EQ(cache.tick_holds(c.coarse_now, c.changes_now, c.step), c.holds)
            << c.coarse_at_read << " " << c.read_ns << " " << c.coarse_now << " " << c.changes_now
            << " " << c.step;
        cache.new_moment();
        EXPECT_FALSE(cache.tick_holds(c.coarse_at_read, 3, c.step));
    }
}

// A task's run is a moment that begins with the scheduler's reading: a task that reads the clock
// often costs one fine read for its whole run, and one more per step of the coarse clock
// meanwhile; its return to the scheduler reads again only where its tick may have ended.
TEST(Clock, ATaskRunReadsTheFineClockOnceOrTwiceHoweverOftenItAsks) {
    task_kernel_reset();
    clock_set_source(nullptr);
    std::function<void()> reader = [] {
        for (int i = 0; i < 200; ++i)
            clock_ticks();
    };
    ASSERT_GE(task_create_fn(&reader, "reader"), 0);
    clock_new_moment();
    int64_t coarse_before = coarse_now_ns();
    int before = g_fine_reads.load();
    FakeKernelClock::run_ready();
    int reads = g_fine_reads.load() - before;
    EXPECT_GE(reads, 1); // the scheduler's at the start: the reading was dropped before
    EXPECT_LE(reads, 1 + coarse_steps_between(coarse_before, coarse_now_ns()));
    task_kernel_reset();
}

TEST(Clock, TestSourceIsNeverCached) {
    g_fake = 10;
    clock_set_source(fake_clock);
    EXPECT_EQ(clock_ticks(), 10);
    g_fake = 11; // within the same microsecond: a test clock moves at once
    EXPECT_EQ(clock_ticks(), 11);
    clock_set_source(nullptr);
}

} // namespace
