// The system core's start steps: process, board, command line, task kernel, key files,
// release word, button task and the board's ready signal.
#include "app/install.h"

#include "runtime/daemon_events.h"
#include "runtime/start_steps.h"
#include "runtime/system.h"
#include "kernel/kernel.h"
#include "io/net.h"
#include "product/board_traits.h"
#include "platform/board_io.h"
#include "platform/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <pthread.h>

// Brings the process from a bare start to a running task kernel with board, clock and button set
// up. Installing only hands over the table at the end; the functions run later, when the daemon
// runs its start steps. They pass results on through globals, so the button probe decides whether
// a button task is tried at all. A failed device open or counter write does not stop the start.
extern pthread_t g_daemon_thread;

namespace {

void announce_start() {
    setvbuf(stdout, nullptr, _IOLBF, 0); // nothing pending when a crash dump ends the process
    // The steps run on the thread that later enters the main loop.
    g_daemon_thread = pthread_self();
    puts("\n#################### S T A R T ###################");
}

void count_starts() {
    int life = 0, crash = 0, alive = 0;
    counter_file_read("/etc/life", &life);
    counter_file_read("/etc/crash", &crash);
    if (!counter_file_write("/etc/life", counter_next(life)))
        fprintf(stderr, "*** ERROR can't write %s ***\n", "/etc/life");
    // A readable /tmp/alive was left by an earlier start, so this one also counts as a crash; the
    // file is therefore written only after this check.
    if (counter_file_read("/tmp/alive", &alive)) {
        if (!counter_file_write("/etc/crash", counter_next(crash)))
            fprintf(stderr, "*** ERROR can't write %s ***\n", "/etc/crash");
    }
    if (!counter_file_write("/tmp/alive", counter_next(alive)))
        fprintf(stderr, "*** ERROR can't write %s ***\n", "/tmp/alive");
}

void install_signal_handlers() {
    signals_install();
    // Zero flags leave out SA_RESTART, so a blocking call can return EINTR. A SIGPIPE handler
    // replaces the default action, which would end the process on a write to a closed connection.
    struct sigaction sa = {};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGUSR1, SIGUSR2, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

void probe_button() {
    Socket* button = new Socket;
    // Only the result is kept: the socket is dropped at once, and start_button_task opens the
    // device anew.
    g_button_present = sock_open_file(button, "/dev/button0", O_RDONLY | O_NONBLOCK);
    sock_delete(button);
}

void open_board_device() {
    g_board_fd = devio_open("/dev/gpio", O_WRONLY);
    if (g_board_fd < 0) {
        // Printed before the puts, which may change errno.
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
    // The socket stays with the dispatcher and is deleted here only when its descriptor can't be
    // put in the read set.
    if (!set_readfds(d, fd)) sock_delete(wake);
}

void start_clock() {
    clock_init();
    watch_clock_changes();
}

void set_board_mode() {
    board_mode_set(g_product.hw_project);
    net_set_project(static_cast<int>(g_product.hw_project)); // the network-activity signal
}

void parse_options() {
    options_parse(g_start_arguments.argc, g_start_arguments.argv, &g_options.initial_ip);
}

void check_certificates() {
    // The listener from install_tls then starts the key generator; main adds it before the steps
    // run.
    if (certificates_missing()) event_fire(g_certificates_missing, 0);
}

void fix_software_release() {
    // The reference changes the word itself. Each of the two upper bytes is filled in only when
    // zero: 0x00000012 becomes 0x0A000012, then 0x0A040012, while 0x0B050012 stays.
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
    // Read first, so that the words not set below go back as the driver gave them.
    devio_ioctl(button->fd, BUTTON_GET_CONFIG, &config);
    config.word[2] = 5000;
    config.word[3] = 5050;
    // The task is created only once the driver accepts the configuration. It gets the socket as
    // its argument, so only a failure deletes it here.
    if (devio_ioctl(button->fd, BUTTON_SET_CONFIG, &config) != 0 ||
        task_create(button_task, 512, 0, reinterpret_cast<intptr_t>(button), "buttond") < 0)
        sock_delete(button);
}

void signal_ready() {
    if (board_traits().ready_signal_at_start) gpio_set(1, 1);
}

// The entries are handed over by address and must outlive install_runtime.
StartStep g_steps[] = {
    {.phase = StartPhase::Process, .name = "banner", .run = announce_start},
    {.phase = StartPhase::Process, .name = "start counters", .run = count_starts},
    {.phase = StartPhase::Process, .name = "signal handlers", .run = install_signal_handlers},
    {.phase = StartPhase::Board, .name = "button probe", .run = probe_button},
    {.phase = StartPhase::Board, .name = "board device", .run = open_board_device},
    {.phase = StartPhase::Board, .name = "clock", .run = start_clock},
    {.phase = StartPhase::Board, .name = "board mode", .run = set_board_mode},
    {.phase = StartPhase::Options, .name = "options", .run = parse_options},
    // After the options, so that the -o log file has it too.
    {.phase = StartPhase::Options, .name = "boot state", .run = [] { is_warm_start(); }},
    {.phase = StartPhase::Kernel, .name = "task kernel", .run = task_kernel_init},
    {.phase = StartPhase::Certificates, .name = "key files", .run = check_certificates},
    {.phase = StartPhase::Release, .name = "software release", .run = fix_software_release},
    {.phase = StartPhase::Button, .name = "button task", .run = start_button_task},
    {.phase = StartPhase::Ready, .name = "ready signal", .run = signal_ready},
};

} // namespace

void install_runtime() {
    for (StartStep& step : g_steps)
        start_step_add(&step);
}
