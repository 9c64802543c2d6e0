// The pseudo-terminal printers of the raw printing benches: opens COUNT ptys, prints their
// slave paths (one a line) and reads every master until killed, counting the bytes in a state
// file that the bench maps. While the bench sets the record word it also notes the time of
// each read of the first pty (for the first-byte latency). Usage: bench_pty_sink STATE COUNT.
// State file, 64-bit words: [0] record (set by the bench), [1] events noted, [2..9] bytes read
// per pty, then up to SINK_EVENTS pairs (CLOCK_MONOTONIC ns, bytes of pty 0 after the read).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int SINK_MAX = 8;
constexpr int SINK_EVENTS = 4096;
constexpr size_t READ_MAX = 1 << 20;

struct SinkState {
    volatile uint64_t record;
    volatile uint64_t events;
    volatile uint64_t total[SINK_MAX];
    volatile uint64_t event[SINK_EVENTS][2];
};

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// A pty whose slave is raw (nothing translated) and held open, so that the master reads data
// rather than end of file while the server under test has not opened it yet.
int open_raw_pty(int* slave_out) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return -1;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    *slave_out = slave;
    return master;
}

SinkState* map_state(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(SinkState)) != 0) return nullptr;
    void* p = mmap(nullptr, sizeof(SinkState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<SinkState*>(p);
}

void note_read(SinkState* st, int index, ssize_t n) {
    st->total[index] = st->total[index] + uint64_t(n);
    if (index != 0 || !st->record || st->events >= SINK_EVENTS) return;
    uint64_t k = st->events;
    st->event[k][0] = now_ns();
    st->event[k][1] = st->total[0];
    __atomic_store_n(&st->events, k + 1, __ATOMIC_RELEASE);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s STATE COUNT\n", argv[0]);
        return 2;
    }
    int count = atoi(argv[2]);
    SinkState* st = map_state(argv[1]);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (count < 1 || count > SINK_MAX || !st || ep < 0) return 1;
    int masters[SINK_MAX];
    for (int k = 0; k < count; ++k) {
        int slave = -1;
        masters[k] = open_raw_pty(&slave);
        if (masters[k] < 0) return 1;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(k);
        epoll_ctl(ep, EPOLL_CTL_ADD, masters[k], &ev);
        printf("%s\n", ptsname(masters[k]));
    }
    fflush(stdout);
    static char buffer[READ_MAX];
    for (;;) {
        epoll_event ready[SINK_MAX];
        int n = epoll_wait(ep, ready, SINK_MAX, -1);
        for (int i = 0; i < n; ++i) {
            int k = int(ready[i].data.u32);
            ssize_t got = read(masters[k], buffer, sizeof buffer);
            if (got > 0) note_read(st, k, got);
        }
        if (n < 0 && errno != EINTR) return 1;
    }
}
