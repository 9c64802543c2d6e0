// Start-up of the daemon and its main loop.
#include "app/hooks.h"
#include "runtime/system.h"
#include "kernel/kernel.h"
#include "io/net.h"
#include "params/params.h"
#include "ui/ui.h"
#include "net/frame/frame_pool.h"
#include "net/frame/netif_stats.h"
#include "net/frame/raw_frame.h"
#include "firmware/firmware.h"
#include "platform/board_io.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

SystemHooks g_hooks;

pthread_t g_daemon_thread;
int g_button_present = 0;
unsigned g_button_events = 0;

namespace {

Ticks g_last_timer_pass = 0;
bool g_task_ran = false; // the last pass ran a task

void count_starts() {
    int life = 0, crash = 0, alive = 0;
    counter_file_read("/etc/life", &life);
    counter_file_read("/etc/crash", &crash);
    if (!counter_file_write("/etc/life", counter_next(life)))
        fprintf(stderr, "*** ERROR can't write %s ***\n", "/etc/life");
    if (counter_file_read("/tmp/alive", &alive)) {
        if (!counter_file_write("/etc/crash", counter_next(crash)))
            fprintf(stderr, "*** ERROR can't write %s ***\n", "/etc/crash");
    }
    if (!counter_file_write("/tmp/alive", counter_next(alive)))
        fprintf(stderr, "*** ERROR can't write %s ***\n", "/tmp/alive");
}

void install_second_handlers() {
    struct sigaction sa = {};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGUSR1, SIGUSR2, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

void probe_button() {
    Socket* button = new Socket;
    g_button_present = sock_open_file(button, "/dev/button0", O_RDONLY | O_NONBLOCK);
    sock_delete(button);
}

void open_board_device() {
    g_board_fd = devio_open("/dev/gpio", O_WRONLY);
    if (g_board_fd < 0) {
        perror("open(\"/dev/gpio\")");
        puts("no board clock: the timers run on the monotonic clock");
    }
}

// A clock changed by hand wakes the main loop, which may sleep until its next deadline.
void watch_clock_changes() {
    int fd = board_clock_wake_open();
    if (fd < 0) return;
    auto* wake = new Socket;
    wake->fd = fd;
    wake->callback = [](int ready_fd, int, void*) { board_clock_wake_take(ready_fd); };
    NetDispatcher* d = net_dispatcher();
    dispatcher_add_socket(d, wake);
    if (!set_readfds(d, fd)) sock_delete(wake);
}

void make_directories() {
    for (const char* dir : {"/etc/certs", "/var/tmp"})
        mkdir(sys_path(dir).c_str(), 0744);
}

void start_certificate_generator() {
    bool have_key_and_cert =
        key_file_secure("/etc/certs/cert_pkey.pem") && key_file_secure("/etc/certs/cert_srv.pem");
    if (have_key_and_cert || key_file_secure("/etc/certs/cert_req.pem")) return;
    if (g_hooks.certgenerator) task_create(g_hooks.certgenerator, 4096, 0, 0, "certgenerator");
}

void set_initial_address(const char* text) {
    unsigned a, b, c, d;
    if (!text || sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return;
    if (a > 255 || b > 255 || c > 255 || d > 255) return;
    uint8_t address[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    if (g_hooks.ip_set_initial)
        g_hooks.ip_set_initial(address);
    else
        params_store_ip_addr(address, IP_SET_BY_PRINTER_PANEL);
}

void fix_software_release() {
    uint32_t& release = software_release_word();
    if (((release >> 24) & 0xFF) == 0) {
        release = (release & 0x00FFFFFF) | (10u << 24);
        fprintf(stderr, "%s fix software_params.software_release %d\n", "main", 10);
    }
    if (((release >> 16) & 0xFF) == 0) {
        release = (release & 0xFF00FFFF) | (4u << 16);
        fprintf(stderr, "%s fix software_params.software_release %d\n", "main", 4);
    }
}

void start_button_task() {
    if (!g_button_present) return;
    Socket* button = new Socket;
    if (!sock_open_file(button, "/dev/button0", O_RDONLY | O_NONBLOCK)) {
        sock_delete(button);
        return;
    }
    ButtonConfig config = {{-1, 0, 0, 0, 0}};
    devio_ioctl(button->fd, BUTTON_GET_CONFIG, &config);
    config.word[2] = 5000;
    config.word[3] = 5050;
    if (devio_ioctl(button->fd, BUTTON_SET_CONFIG, &config) != 0 ||
        task_create(button_task, 512, 0, reinterpret_cast<intptr_t>(button), "buttond") < 0)
        sock_delete(button);
}

} // namespace

void main_loop_pass() {
    Ticks now = clock_ticks();
    if (now > g_last_timer_pass) {
        timers_run(now);
        g_last_timer_pass = now;
    }
    if (g_restart_requested) {
        g_restart_requested = 0;
        system_shutdown(SHUTDOWN_RESTART);
    }
    // The ports' service first sees what the task that has just run did (queued data, a claim),
    // so that this pass may already sleep: one pass per chunk, not a second one that only polls.
    if (g_task_ran && g_hooks.ports_status_poll) g_hooks.ports_status_poll();
    // Sleep in the dispatcher until a descriptor, the next timer or deferred port work, unless a
    // task is ready.
    int wait_ms = net_wait_ms(now, timer_next_deadline());
    if (task_ready_count() > 0) wait_ms = 0;
    net_poll(wait_ms);
    if (g_hooks.ports_status_poll) g_hooks.ports_status_poll();
    g_task_ran = task_ready_count() > 0;
    task_schedule();
}

void daemon_start(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0); // nothing pending when a crash dump ends the process
    g_daemon_thread = pthread_self();
    puts("\n#################### S T A R T ###################");
    count_starts();
    signals_install();
    install_second_handlers();
    probe_button();
    open_board_device();
    clock_init();
    watch_clock_changes();
    board_mode_set(g_product.hw_project);
    const char* initial_ip = nullptr;
    options_parse(argc, argv, &initial_ip);
    task_kernel_init();
    raw_frame_provide_task_frames();
    fw_receive_install();
    params_load();
    make_directories();
    // The raw frame layer's buffers; its receive loop and transmit path stay unused.
    if (!raw_pool_init()) fprintf(stderr, "raw frame pool: out of memory\n");
    netif_stats_init();
    start_certificate_generator();
    set_initial_address(initial_ip);
    fix_software_release();
    if (g_hooks.ports_init) g_hooks.ports_init();
    language_set_param_getter([] { return static_cast<const char*>(g_params.language); });
    language_init();
    start_button_task();
    if (params_ip_addr_is_zero() && g_hooks.snmpd) task_create(g_hooks.snmpd, 2048, 0, 0, "snmpd");
    if (g_product.hw_project == 298 || g_product.hw_project == 314) gpio_set(1, 1);
    g_last_timer_pass = clock_ticks();
}

void daemon_main(int argc, char** argv) {
    daemon_start(argc, argv);
    for (;;)
        main_loop_pass();
}
