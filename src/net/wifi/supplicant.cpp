// The supplicant as a child process: started with its global control socket "/var/wpactrl"
// and no configuration file, given its one interface by INTERFACE_ADD, started again when it
// ends before the stop, and ended after TERMINATE with a bounded wait and a kill. Only this
// child is ever waited for.
#include "net/wifi/wifi.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "io/socket.h"
#include "params/params.h"
#include "platform/platform.h"

namespace {

constexpr const char* DEFAULT_PROGRAM = "/usr/sbin/wpa_supplicant";
constexpr const char* GLOBAL_CTRL = "/var/wpactrl";
constexpr const char* IFACE_CTRL_DIR = "/var/wifi";
constexpr int CONNECT_TRIES = 100;
constexpr int32_t CONNECT_RETRY_TICKS = 10;
constexpr int STOP_WAIT_MS = 3000;
constexpr int STOP_POLL_MS = 10;
// A supplicant that ends is started again after a short pause, a few times in a row; then
// the pause is long, so that one that cannot run does not keep the device busy.
constexpr int QUICK_RESTARTS = 3;
constexpr int32_t RESTART_PAUSE_TICKS = 5 * TICKS_PER_SECOND;
constexpr int32_t LONG_RESTART_PAUSE_TICKS = 120 * TICKS_PER_SECOND;
// A supplicant that ran this long started well: the quick restarts count from 0 again.
constexpr Ticks STABLE_RUN_TICKS = 300 * TICKS_PER_SECOND;

// The start record: byte 0 is 1 for a wireless interface, then the interface name.
struct SupplicantStart {
    uint8_t wireless;
    char ifname[63];
};
static_assert(sizeof(SupplicantStart) == 64);

SupplicantStart g_start{};
pid_t g_pid = 0;
bool g_monitor = false;   // task "WPS-monitor" runs
bool g_stopping = false;  // the stop has begun: no more restarts
Ticks g_started = 0;      // tick of the last start
int g_quick_restarts = 0; // restarts after a short pause since the last stable run

void log_end(pid_t pid, int status) {
    if (WIFSIGNALED(status))
        printf("wpa_supplicant %d ended by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
    else
        printf("wpa_supplicant %d ended with exit status %d\n", static_cast<int>(pid),
               WEXITSTATUS(status));
}

// True while our child has not ended; reaps it when it has.
bool child_running() {
    if (g_pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(g_pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == g_pid) log_end(g_pid, status);
    g_pid = 0;
    return false;
}

void close_inherited() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
}

pid_t spawn(const char* program, const std::string& global_ctrl) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: ends with the daemon even when the daemon could not stop it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close_inherited();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char* const argv[] = {const_cast<char*>(program), const_cast<char*>("-g"),
                          const_cast<char*>(global_ctrl.c_str()), nullptr};
    execv(program, argv);
    _exit(127);
}

bool spawn_supplicant() {
    printf("************ start wpa supplicant *******************\n");
    fflush(stdout);
    std::string global = sys_path(GLOBAL_CTRL);
    unlink(global.c_str()); // a socket left by an earlier run would refuse the bind
    g_pid = spawn(supplicant_program(), global);
    if (g_pid < 0) {
        perror("wifi_start(): fork");
        g_pid = 0;
        return false;
    }
    g_started = clock_ticks();
    return true;
}

void show_start(int state) {
    if (state == 1) wifi_led_state(g_params.wifi_mode == 1 ? WIFI_SEARCHING : WIFI_GROUP_OWNER);
}

Socket* global_ctrl_open() {
    auto* s = new Socket;
    if (unix_sock_bind(s, nullptr)) {
        for (int attempt = 0; attempt < CONNECT_TRIES && child_running(); ++attempt) {
            if (attempt > 0) task_wait(0, CONNECT_RETRY_TICKS);
            if (unix_sock_connect(s, GLOBAL_CTRL)) {
                s->task = task_current_id();
                dispatcher_add_socket(net_dispatcher(), s);
                return s;
            }
        }
    }
    wpa_ctrl_close(s);
    return nullptr;
}

} // namespace

const char* supplicant_program() {
    const char* p = getenv("PS_WPA_SUPPLICANT");
    return p && *p ? p : DEFAULT_PROGRAM;
}

int supplicant_pid() {
    return child_running() ? static_cast<int>(g_pid) : 0;
}

bool supplicant_wired() {
    return g_start.ifname[0] && !g_start.wireless;
}

const char* supplicant_ifname() {
    return g_start.ifname;
}

// Called by the monitor task before it attaches: the interface joins the supplicant.
bool supplicant_add_interface() {
    Socket* s = global_ctrl_open();
    if (!s) {
        fprintf(stderr, "supplicant: no global control socket\n");
        return false;
    }
    char command[256];
    int n = snprintf(command, sizeof command, "INTERFACE_ADD %s\t\t%s\t%s\t\t", g_start.ifname,
                     g_start.wireless ? "nl80211" : "wired", sys_path(IFACE_CTRL_DIR).c_str());
    bool ok =
        n > 0 && static_cast<size_t>(n) < sizeof command && wpa_ctrl_request_ok(s, command, n) == 0;
    if (!ok) fprintf(stderr, "supplicant: INTERFACE_ADD %s refused\n", g_start.ifname);
    wpa_ctrl_close(s);
    return ok;
}

int wifi_start(const char* ifname, int state) {
    g_start.wireless = state != 0;
    snprintf(g_start.ifname, sizeof g_start.ifname, "%s", ifname);
    show_start(state);
    // A running monitor starts the supplicant again itself when it has ended.
    if (child_running() || g_monitor) return 0;
    if (!spawn_supplicant()) return -1;
    if (task_create(wps_monitor_task, 8192, state, reinterpret_cast<intptr_t>(g_start.ifname),
                    "WPS-monitor") >= 0)
        g_monitor = true;
    return 0;
}

bool supplicant_restart(int state) {
    if (g_stopping) return false;
    if (clock_ticks() - g_started >= STABLE_RUN_TICKS) g_quick_restarts = 0;
    int32_t pause = RESTART_PAUSE_TICKS;
    if (g_quick_restarts < QUICK_RESTARTS) {
        ++g_quick_restarts;
    } else {
        pause = LONG_RESTART_PAUSE_TICKS;
        g_quick_restarts = 0;
    }
    printf("wpa_supplicant: starting again in %d s\n", static_cast<int>(pause / TICKS_PER_SECOND));
    fflush(stdout);
    task_wait(0, pause);
    if (g_stopping) return false;
    wifi_bss_clear(); // the new supplicant reports its access points afresh
    show_start(state);
    return spawn_supplicant();
}

bool supplicant_stopping() {
    return g_stopping;
}

[[noreturn]] void supplicant_monitor_exit() {
    g_monitor = false;
    task_exit();
}

void supplicant_stop_begin() {
    g_stopping = true;
}

// After TERMINATE the supplicant leaves by itself; one that does not is killed.
void supplicant_stop() {
    g_stopping = true;
    if (g_pid <= 0) return;
    timespec step{0, STOP_POLL_MS * 1000000L};
    for (int waited = 0; waited < STOP_WAIT_MS; waited += STOP_POLL_MS) {
        if (!child_running()) return;
        nanosleep(&step, nullptr);
    }
    fprintf(stderr, "supplicant: %d did not end, killed\n", static_cast<int>(g_pid));
    kill(g_pid, SIGKILL);
    waitpid(g_pid, nullptr, 0);
    g_pid = 0;
}
