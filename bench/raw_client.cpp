// The raw printing benches' client: sends jobs to a raw TCP port and waits for the server's close.
//   bench_raw_client send ADDR PORT BYTES   one job of BYTES bytes (connects with retries)
//   bench_raw_client latency ADDR PORT JOBS JOBS jobs of 64 bytes one after the other, each
//                                           after a pause; prints CLOCK_MONOTONIC seconds
//                                           before each connect, one a line
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t PIECE = 256 * 1024;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Connects to the server, retrying for a while when it is not listening yet; -1 on failure.
int connect_to(const char* addr, int port, double patience) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) return -1;
    double deadline = now_seconds() + patience;
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
        close(fd);
        if (now_seconds() > deadline) return -1;
        usleep(50000);
    }
}

bool send_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Half-closes and reads until the server closes (what it sends back is dropped).
bool finish(int fd) {
    shutdown(fd, SHUT_WR);
    char scratch[65536];
    ssize_t n;
    while ((n = read(fd, scratch, sizeof scratch)) > 0) {
    }
    close(fd);
    return n == 0;
}

int send_job(const char* addr, int port, uint64_t bytes) {
    static char piece[PIECE];
    for (size_t i = 0; i < PIECE; ++i)
        piece[i] = char(i);
    int fd = connect_to(addr, port, 20);
    if (fd < 0) return 1;
    while (bytes > 0) {
        size_t n = bytes < PIECE ? size_t(bytes) : PIECE;
        if (!send_all(fd, piece, n)) return 1;
        bytes -= n;
    }
    return finish(fd) ? 0 : 1;
}

int latency_jobs(const char* addr, int port, int jobs) {
    char job[64];
    memset(job, 'j', sizeof job);
    for (int i = 0; i < jobs; ++i) {
        usleep(50000); // the server is idle again
        double t0 = now_seconds();
        int fd = connect_to(addr, port, 10);
        if (fd < 0 || !send_all(fd, job, sizeof job) || !finish(fd)) return 1;
        printf("%.9f\n", t0);
        fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "send") == 0)
        return send_job(argv[2], atoi(argv[3]), strtoull(argv[4], nullptr, 10));
    if (argc == 5 && strcmp(argv[1], "latency") == 0)
        return latency_jobs(argv[2], atoi(argv[3]), atoi(argv[4]));
    fprintf(stderr, "usage: %s send|latency ADDR PORT BYTES|JOBS\n", argv[0]);
    return 2;
}
