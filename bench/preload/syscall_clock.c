// Preloaded into a server under test: its clock reads cost what they cost on a host whose clock
// source has no vDSO read (a VM whose TSC the host does not vouch for, some older hypervisors):
// every fine clock read is a system call; the coarse clocks stay in the vDSO, as they do there.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*ClockRead)(clockid_t, struct timespec*);

static ClockRead vdso_read(void) {
    static ClockRead real;
    if (!real) real = (ClockRead)dlsym(RTLD_NEXT, "clock_gettime");
    return real;
}

static int kernel_read(clockid_t id, struct timespec* ts) {
#ifdef SYS_clock_gettime64
    // A 32-bit build with a 64-bit time_t: the kernel's call of that layout.
    if (sizeof(ts->tv_sec) == 8) return (int)syscall(SYS_clock_gettime64, id, ts);
#endif
    return (int)syscall(SYS_clock_gettime, id, ts);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    if (id == CLOCK_MONOTONIC_COARSE || id == CLOCK_REALTIME_COARSE) return vdso_read()(id, ts);
    return kernel_read(id, ts);
}

int gettimeofday(struct timeval* tv, void* unused) {
    (void)unused;
    struct timespec ts;
    int r = kernel_read(CLOCK_REALTIME, &ts);
    if (r == 0) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return r;
}

time_t time(time_t* out) {
    struct timespec ts;
    kernel_read(CLOCK_REALTIME, &ts);
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}
