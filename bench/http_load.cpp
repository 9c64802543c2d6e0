// The web benches' client: one request per connection, as a browser of the device's pages sees
// the server, from several connections at once for a fixed time. Counts only complete answers:
// a 200 whose body is whole (its Content-Length read, or the server's close after a
// close-delimited body), busy answers (503) apart, everything else as failed.
//   bench_http_load ADDR PORT PATH CONNECTIONS SECONDS [HEADER]
// Prints one line: ok=N busy=N failed=N seconds=S rate=R p50_ms=X p99_ms=Y (rate counts ok
// answers only; the latencies are those of the ok answers).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Outcome { ok, busy, failed };

struct Counts {
    long ok = 0;
    long busy = 0;
    long failed = 0;
    std::vector<double> latencies; // seconds, of the ok answers
};

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// The status code of the answer's first line, or 0.
int status_of(const std::string& answer) {
    if (answer.compare(0, 5, "HTTP/") != 0) return 0;
    size_t space = answer.find(' ');
    return space == std::string::npos ? 0 : std::atoi(answer.c_str() + space + 1);
}

// The Content-Length of the header, or -1 when it has none.
long content_length(const std::string& header) {
    size_t at = 0;
    while ((at = header.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(header.c_str() + at, "Content-Length:", 15) == 0)
            return std::atol(header.c_str() + at + 15);
    }
    return -1;
}

// Reads the whole answer: true when it ended as HTTP says it ends (its length, or the close).
bool read_answer(int fd, std::string& answer) {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) return false; // a reset or a time-out: not a complete answer
        if (n == 0) break;
        answer.append(buf, size_t(n));
        size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        long length = content_length(answer.substr(0, end + 2));
        if (length >= 0 && answer.size() >= end + 4 + size_t(length)) return true;
    }
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    long length = content_length(answer.substr(0, end + 2));
    return length < 0 || answer.size() >= end + 4 + size_t(length);
}

Outcome one_request(const sockaddr_in& sa, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::failed;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Outcome outcome = Outcome::failed;
    std::string answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
        send_all(fd, request) && read_answer(fd, answer)) {
        int status = status_of(answer);
        if (status == 200) outcome = Outcome::ok;
        if (status == 503) outcome = Outcome::busy;
    }
    close(fd);
    return outcome;
}

void run(const sockaddr_in& sa, const std::string& request, double until, Counts& counts) {
    while (now_seconds() < until) {
        double start = now_seconds();
        Outcome outcome = one_request(sa, request);
        if (outcome == Outcome::ok) {
            ++counts.ok;
            counts.latencies.push_back(now_seconds() - start);
        } else if (outcome == Outcome::busy) {
            ++counts.busy;
        } else {
            ++counts.failed;
        }
    }
}

double percentile_ms(std::vector<double>& values, double p) {
    if (values.empty()) return 0.0;
    size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at] * 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s ADDR PORT PATH CONNECTIONS SECONDS [HEADER]\n", argv[0]);
        return 2;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1) return 2;
    std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] +
                          "\r\nConnection: close\r\n";
    if (argc > 6) request += std::string(argv[6]) + "\r\n";
    request += "\r\n";
    int connections = std::max(1, std::atoi(argv[4]));
    double seconds = std::atof(argv[5]);

    std::vector<Counts> counts(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    double start = now_seconds();
    for (auto& c : counts)
        threads.emplace_back([&, until = start + seconds] { run(sa, request, until, c); });
    for (auto& t : threads)
        t.join();
    double elapsed = now_seconds() - start;

    Counts all;
    for (auto& c : counts) {
        all.ok += c.ok;
        all.busy += c.busy;
        all.failed += c.failed;
        all.latencies.insert(all.latencies.end(), c.latencies.begin(), c.latencies.end());
    }
    std::printf("ok=%ld busy=%ld failed=%ld seconds=%.3f rate=%.1f p50_ms=%.3f p99_ms=%.3f\n",
                all.ok, all.busy, all.failed, elapsed, double(all.ok) / elapsed,
                percentile_ms(all.latencies, 0.50), percentile_ms(all.latencies, 0.99));
    return 0;
}
