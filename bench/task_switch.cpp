// Task switches per second of the cooperative kernel against swapcontext, and the cost of a
// short-lived task (create, run, end: what every connection does), in one run.
// One scheduler turn that resumes a yielding task is two switches (kernel -> task -> kernel);
// one swapcontext round trip is two swapcontext calls. The clocked variant reads the clock as
// the daemon does, clock_ticks() from the board device: the simulated board's clock page
// (devsim, found next to the build tree or through $PS_DEVSIM).
// usage: bench_task_switch
#include "kernel/kernel.h"
#include "platform/board_io.h"
#include "platform/platform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long ROUNDS = 2'000'000;
constexpr long CLOCK_READS = 2'000'000;
constexpr long TASKS = 20'000;
constexpr int CONNECTION_STACK = 2048; // the raw TCP connection tasks' stack argument

std::string g_root;
pid_t g_devsim = -1;

Ticks g_fake_ticks = 0;
Ticks fake_clock() {
    return g_fake_ticks;
}

void yielder(intptr_t, intptr_t) {
    for (;;)
        task_yield();
}

void ends_at_once(intptr_t, intptr_t) {
    task_exit();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string devsim_path() {
    if (const char* env = getenv("PS_DEVSIM")) return env;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    return (self.parent_path() / "tools" / "devsim" / "devsim").string();
}

// The simulated board in a fresh device root, and its device open as the daemon opens it.
bool open_simulated_board() {
    char tmpl[] = "/tmp/pbt.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_root = tmpl;
    setenv("DEVICE_ROOT", g_root.c_str(), 1);
    std::string path = devsim_path();
    g_devsim = fork();
    if (g_devsim == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(path.c_str(), "devsim", "--root", g_root.c_str(), "--no-button",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(g_root + "/sim/ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(g_root + "/sim/ready")) return false;
    g_board_fd = devio_open("/dev/gpio", O_WRONLY);
    int64_t ticks = 0;
    return g_board_fd >= 0 && board_clock_read(g_board_fd, &ticks) == 0;
}

void close_simulated_board() {
    if (g_board_fd >= 0) devio_close(g_board_fd);
    g_board_fd = -1;
    if (g_devsim > 0) {
        kill(g_devsim, SIGTERM);
        waitpid(g_devsim, nullptr, 0);
    }
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

// Switches per second through task_schedule / task_yield; with the daemon's clock, each turn
// reads clock_ticks() twice as the scheduler does.
double kernel_rate(bool daemon_clock) {
    clock_set_source(daemon_clock ? nullptr : fake_clock);
    task_kernel_reset();
    task_create(yielder, 1024, 0, 0, "yielder");
    task_schedule(); // first start outside the measurement
    auto start = Clock::now();
    for (long i = 0; i < ROUNDS; ++i)
        task_schedule();
    double elapsed = seconds_since(start);
    task_kernel_reset();
    clock_set_source(nullptr);
    return 2.0 * ROUNDS / elapsed;
}

double clock_read_rate() {
    clock_set_source(nullptr);
    Ticks sum = 0;
    auto start = Clock::now();
    for (long i = 0; i < CLOCK_READS; ++i)
        sum += clock_ticks();
    double elapsed = seconds_since(start);
    if (sum == 42) puts(""); // keeps the reads
    return CLOCK_READS / elapsed;
}

// Tasks per second that are created, run once and end, on a connection task's stack.
double short_task_rate() {
    clock_set_source(fake_clock);
    task_kernel_reset();
    auto start = Clock::now();
    for (long i = 0; i < TASKS; ++i) {
        task_create(ends_at_once, CONNECTION_STACK, 0, 0, "conn");
        task_schedule();
    }
    double elapsed = seconds_since(start);
    task_kernel_reset();
    clock_set_source(nullptr);
    return TASKS / elapsed;
}

ucontext_t g_main_ctx;
ucontext_t g_peer_ctx;
char g_peer_stack[64 * 1024];

void peer() {
    for (;;)
        swapcontext(&g_peer_ctx, &g_main_ctx);
}

double swapcontext_rate() {
    getcontext(&g_peer_ctx);
    g_peer_ctx.uc_stack.ss_sp = g_peer_stack;
    g_peer_ctx.uc_stack.ss_size = sizeof g_peer_stack;
    g_peer_ctx.uc_link = nullptr;
    makecontext(&g_peer_ctx, peer, 0);
    swapcontext(&g_main_ctx, &g_peer_ctx);
    auto start = Clock::now();
    for (long i = 0; i < ROUNDS; ++i)
        swapcontext(&g_main_ctx, &g_peer_ctx);
    double elapsed = seconds_since(start);
    return 2.0 * ROUNDS / elapsed;
}

} // namespace

int main() {
    task_kernel_init();
    double kernel = kernel_rate(false);
    double swap = swapcontext_rate();
    double tasks = short_task_rate();
    printf("task kernel (switch only):          %12.0f switches/s\n", kernel);
    printf("swapcontext:                        %12.0f switches/s\n", swap);
    printf("ratio kernel/swapcontext:           %12.2f\n", kernel / swap);
    printf("short tasks (create, run, end):     %12.0f tasks/s\n", tasks);
    if (!open_simulated_board()) {
        printf("task kernel (with clock_ticks()):   skipped, no simulated board (devsim)\n");
        close_simulated_board();
        return 0;
    }
    double reads = clock_read_rate();
    double kernel_clocked = kernel_rate(true);
    close_simulated_board();
    printf("clock_ticks() from the board:       %12.0f reads/s\n", reads);
    printf("task kernel (with clock_ticks()):   %12.0f switches/s\n", kernel_clocked);
    printf("ratio kernel+clock/swapcontext:     %12.2f\n", kernel_clocked / swap);
    return 0;
}
