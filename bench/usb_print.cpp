// Printing throughput over USB to the simulated printer, in one run: the simulator alone (one
// thread keeping four times as many 16 KiB transfers in flight as the port may, reaping every
// finished one before it submits again: the simulator never waits for its client, so no
// client of it can be faster) and the USB printer port (a job task writing 16 KiB records
// through the port, reaped by the main loop). The port's rate over the first is the share of
// the simulator's speed that the port reaches.
// usage: bench_usb_print [MiB] (default 1024); devsim is found next to the build tree or
// through $PS_DEVSIM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernel/kernel.h"
#include "io/net.h"
#include "params/params.h"
#include "platform/usbfs.h"
#include "printing/ports/usb/usb_port.h"

namespace {

constexpr size_t UNIT = USB_UNIT_BYTES;
constexpr int IN_FLIGHT = 4 * USB_SUBMIT_SLOTS; // never the bottleneck

std::string g_root;
pid_t g_devsim = -1;

std::string devsim_path(const char* argv0) {
    if (const char* env = getenv("PS_DEVSIM")) return env;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    return (self.parent_path() / "tools" / "devsim" / "devsim").string();
}

void command(const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sim/control", g_root.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string msg = line + "\n";
        send(fd, msg.data(), msg.size(), 0);
        char buf[4096];
        (void)!recv(fd, buf, sizeof buf, 0);
    }
    close(fd);
}

bool start_devsim(const std::string& path) {
    char tmpl[] = "/tmp/pbu.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_root = tmpl;
    setenv("DEVICE_ROOT", g_root.c_str(), 1);
    g_devsim = fork();
    if (g_devsim == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(path.c_str(), "devsim", "--root", g_root.c_str(), "--no-button", "--usb-printers",
              "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(g_root + "/sim/ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(g_root + "/sim/ready")) return false;
    command("bus/usb/001/002 capture off"); // count the bytes, keep the disk out of it
    return true;
}

void stop_devsim() {
    if (g_devsim > 0) {
        kill(g_devsim, SIGTERM);
        waitpid(g_devsim, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The simulator alone: bulk-out transfers submitted and reaped directly, the finished ones in
// batches.
double bare_usbfs_loop(size_t total) {
    int fd = usbfs_open("/dev/bus/usb/001/002");
    if (fd < 0) return -1;
    std::vector<uint8_t> data(UNIT, 0x5A);
    usbdevfs_urb urbs[IN_FLIGHT] = {};
    size_t sent = 0, done = 0;
    int busy = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto& u : urbs) {
        u.type = USBDEVFS_URB_TYPE_BULK;
        u.endpoint = 0x01;
        u.buffer = data.data();
        u.buffer_length = int(UNIT);
        if (sent < total && usbfs_submit(fd, &u) == 0) {
            sent += UNIT;
            ++busy;
        }
    }
    std::vector<usbdevfs_urb*> finished;
    while (done < total && busy > 0) {
        usbdevfs_urb* r = nullptr;
        while (usbfs_reap_nowait(fd, &r) == 0) {
            done += size_t(r->actual_length);
            --busy;
            finished.push_back(r);
        }
        if (finished.empty()) continue; // spins: no wake-up delay of its own
        for (usbdevfs_urb* u : finished)
            if (sent < total && usbfs_submit(fd, u) == 0) {
                sent += UNIT;
                ++busy;
            }
        finished.clear();
    }
    double s = seconds_since(start);
    usbfs_close(fd);
    return double(done) / s / 1e6;
}

void main_loop_pass() {
    timers_run(clock_ticks());
    net_poll(0);
    ports_service_all();
    task_schedule();
}

// The USB printer port: a job task writes the records, the main loop reaps.
double through_port(size_t total) {
    task_kernel_reset();
    port_tables_init();
    snprintf(g_product.device_types, sizeof g_product.device_types, "U");
    g_product.printer_ports = 1;
    g_product.hw_project = 311; // a board with the first hub map
    usb_urb_pool_init();
    if (usbInit() < 0 || usbScanDevices() < 0) return -1;
    auto* port = static_cast<UsbPort*>(usb_port_new(0, 0));
    port_set_physical(0, port);
    port_set_active(0, port);
    port->connect(0);
    if (!port->connected || port->setup(1) < 0) return -1;
    std::vector<Buffer> records(64);
    bool done = false;
    std::function<void()> job = [&] {
        int h = port->open(PORT_WRITE, 0);
        static uint8_t data[UNIT];
        memset(data, 0x5A, sizeof data);
        for (size_t sent = 0; sent < total; sent += UNIT) {
            Buffer rec{};
            rec.data = rec.base = data; // released as a plain record: nothing to free
            rec.length = rec.size = intptr_t(UNIT);
            if (port->write(h, &rec, 0) != 1) break;
        }
        port->close(h);
        done = true;
    };
    auto start = std::chrono::steady_clock::now();
    task_create([](intptr_t fn, intptr_t) { (*reinterpret_cast<std::function<void()>*>(fn))(); },
                2048, reinterpret_cast<intptr_t>(&job), 0, "job");
    while (!done)
        main_loop_pass();
    double s = seconds_since(start);
    usb_port_destroy(port);
    return double(total) / s / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(atol(argv[1])) : 1024;
    size_t total = mib << 20;
    if (!start_devsim(devsim_path(argv[0]))) {
        fprintf(stderr, "devsim did not start\n");
        stop_devsim();
        return 1;
    }
    double alone = bare_usbfs_loop(total);
    double port = through_port(total);
    printf("usb_print: %zu MiB\n", mib);
    printf("  simulator alone (%d in flight):     %8.1f MB/s\n", IN_FLIGHT, alone);
    printf("  USB printer port (job task → URBs): %8.1f MB/s\n", port);
    if (alone > 0)
        printf("  port / simulator alone: %.2f (expected at most 1; noisy on a loaded machine)\n",
               port / alone);
    stop_devsim();
    return 0;
}
