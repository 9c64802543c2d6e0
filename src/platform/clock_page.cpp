// The shared clock page: a sequence-counted state written by devsim and read by the daemon.
#include "platform/clock_page.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace clockpage {

namespace {

// The page fields are plain integers in memory shared between processes; going through atomic_ref
// keeps concurrent loads and stores of them from being torn.
template <class T> std::atomic_ref<T> at(T& field) {
    return std::atomic_ref<T>(field);
}

void* map_file(int fd) {
    // Readers need write access too, because count_read increments a counter in the page.
    void* p = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

int64_t monotonic_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 100 ticks make a second: 12.345678 s gives 1200 + 34 = 1234, with the remainder cut off.
    return int64_t(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}

void publish(Page* page, const State& state) {
    uint32_t seq = at(page->seq).load(std::memory_order_relaxed);
    at(page->seq).store(seq + 1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the field stores: a reader that sees a new field also sees that
    // the count moved. One publish takes seq from 4 through 5 to 6.
    std::atomic_thread_fence(std::memory_order_release);
    at(page->mode).store(state.mode, std::memory_order_relaxed);
    at(page->value).store(state.value, std::memory_order_relaxed);
    at(page->epoch).store(state.epoch, std::memory_order_relaxed);
    at(page->seq).store(seq + 2, std::memory_order_release);
}

State snapshot(Page* page) {
    for (;;) {
        uint32_t before = at(page->seq).load(std::memory_order_acquire);
        State s;
        s.mode = at(page->mode).load(std::memory_order_relaxed);
        s.value = at(page->value).load(std::memory_order_relaxed);
        s.epoch = at(page->epoch).load(std::memory_order_relaxed);
        // Keeps the field loads ahead of the second load of seq; otherwise a write that overlapped
        // them could go unnoticed.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1) && at(page->seq).load(std::memory_order_relaxed) == before) return s;
    }
}

uint32_t changes(Page* page) {
    // May be odd during a write, and one publish moves it by two, so compare it for equality only
    // and do not count changes with it.
    return at(page->seq).load(std::memory_order_acquire);
}

bool ticks_of(const State& state, int64_t* ticks) {
    switch (state.mode) {
    // With 1234 monotonic ticks and a value of -234 the clock reads 1000.
    case MODE_RUNNING:
        *ticks = monotonic_ticks() + state.value;
        return true;
    case MODE_FROZEN:
        *ticks = state.value;
        return true;
    default:
        // Leaves *ticks untouched; board_clock_read then asks the device instead.
        return false;
    }
}

void count_read(Page* page) {
    at(page->reads).fetch_add(1, std::memory_order_relaxed);
}

uint64_t take_reads(Page* page) {
    // Reading and clearing in one step loses no increment that arrives in between.
    return at(page->reads).exchange(0, std::memory_order_relaxed);
}

// Filled under a temporary name and renamed, so a reader never maps a half-made page.
Page* create(const char* path, const State& state) {
    std::string temp = std::string(path) + ".new";
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // The truncated file is extended with zeros, so seq starts at 0 and magic stays unset until
    // the end. The mapping outlives the close below.
    void* p = ftruncate(fd, SIZE) == 0 ? map_file(fd) : nullptr;
    close(fd);
    if (!p) {
        unlink(temp.c_str());
        return nullptr;
    }
    auto* page = static_cast<Page*>(p);
    page->version = VERSION;
    publish(page, state);
    // Stored last with release order: a reader that loads this magic with acquire in attach also
    // sees the version and the first state.
    at(page->magic).store(MAGIC, std::memory_order_release);
    // Replacing the file does not affect existing mappings: a reader attached to the previous page
    // stays on it until it attaches again.
    if (rename(temp.c_str(), path) != 0) {
        munmap(p, SIZE);
        unlink(temp.c_str());
        return nullptr;
    }
    return page;
}

Page* attach(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Touching a mapped page beyond the end of a short file raises SIGBUS, so the size is checked
    // before mapping.
    void* p = (fstat(fd, &st) == 0 && st.st_size >= off_t(SIZE)) ? map_file(fd) : nullptr;
    close(fd);
    if (!p) return nullptr;
    auto* page = static_cast<Page*>(p);
    if (at(page->magic).load(std::memory_order_acquire) != MAGIC || page->version != VERSION) {
        munmap(p, SIZE);
        return nullptr;
    }
    return page;
}

void detach(Page* page) {
    // Null is accepted because the caller may hold no page, as on the first relink in
    // board_clock.cpp.
    if (page) munmap(page, SIZE);
}

} // namespace clockpage
