// The simulated board clock in shared memory: devsim publishes what is needed to compute the
// tick count, so a reader gets the clock without a request/reply round trip.
//
// One page in a file under the device root ("sim/clock"), mapped by devsim (the one writer) and
// by every reader. The fields behind `seq` form one consistent state: the writer makes `seq`
// odd, stores them, and makes it even again; a reader retries until it has read the same even
// `seq` before and after. A reader bumps `reads` for every tick count it took from the page, so
// the simulator can log those reads like its other requests.
#pragma once
#include <cstddef>
#include <cstdint>

namespace clockpage {

constexpr uint32_t MAGIC = 0x4B4C4344; // "DCLK" in memory on little-endian hosts
constexpr uint32_t VERSION = 1;
constexpr size_t SIZE = 4096;

enum Mode : uint32_t {
    MODE_ASK = 0,     // the page does not answer: ask the device (it fails, or is gone)
    MODE_RUNNING = 1, // ticks = monotonic ticks + value
    MODE_FROZEN = 2,  // ticks = value
};

struct Page {
    uint32_t magic;
    uint32_t version;
    uint32_t seq;
    uint32_t mode;
    int64_t value;
    // Bumped when the node goes away with its opens: an open made before never reads the page.
    uint32_t epoch;
    uint32_t reserved;
    alignas(64) uint64_t reads; // on its own cache line: only readers write it
};
static_assert(sizeof(Page) <= SIZE);

struct State {
    uint32_t mode = MODE_ASK;
    int64_t value = 0;
    uint32_t epoch = 0;
};

// CLOCK_MONOTONIC in 10 ms ticks: the running clock's base on both sides.
int64_t monotonic_ticks();

// Writer side: the whole state at once, visible to readers as one.
void publish(Page* page, const State& state);
// A consistent state (waits out a write in progress).
State snapshot(Page* page);
// The write count (`seq`): it moves with every change of the state, not with reads.
uint32_t changes(Page* page);
// The tick count the state gives now; false for MODE_ASK.
bool ticks_of(const State& state, int64_t* ticks);
// Counts one read served from the page.
void count_read(Page* page);
// Takes the reads counted since the last call.
uint64_t take_reads(Page* page);

// Creates (or replaces) the page file and maps it, initialised to `state`; null on failure.
Page* create(const char* path, const State& state);
// Maps an existing page file; null when it is absent or not a clock page.
Page* attach(const char* path);
void detach(Page* page);

} // namespace clockpage
