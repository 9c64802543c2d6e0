// The supplicant's control client: one request and its reply on a datagram socket to the
// interface's control socket, the "OK" check, SET_NETWORK lines, STATUS, SCAN, TERMINATE and
// the Wi-Fi lock.
#include "net/wifi/wifi.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/un.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "io/socket.h"
#include "net/interface/interface.h"

namespace {

constexpr int32_t REPLY_TICKS = 400;
constexpr size_t OK_REPLY_SIZE = 32;
constexpr int32_t LOCK_RETRY_TICKS = 25;

pthread_mutex_t g_wifi_mutex = PTHREAD_MUTEX_INITIALIZER;

// Requests that name no interface go to the one the supplicant runs on.
const char* request_ifname() {
    const char* started = supplicant_ifname();
    return *started ? started : g_wireless_ifname;
}

} // namespace

// Also removes the client socket's file, so requests leave nothing behind in /var.
void wpa_ctrl_close(Socket* s) {
    if (!s) return;
    const auto* local = reinterpret_cast<const sockaddr_un*>(&s->local);
    if (s->local_len > sizeof(sa_family_t) && local->sun_family == AF_UNIX && local->sun_path[0])
        unlink(local->sun_path);
    sock_close(s, 0, 0);
    sock_delete(s);
}

int wpa_ctrl_request(Socket* s, const char* command, size_t length, char* reply, size_t size) {
    if (!s || size == 0) return IO_ERROR;
    int w = sock_send_datagram(s, command, length, 0);
    if (w < 0 || static_cast<size_t>(w) != length) return IO_FAIL;
    int n = sock_read(s, reply, size, REPLY_TICKS, nullptr);
    if (n == 0) return IO_TIMEOUT;
    return n;
}

int wpa_ctrl_request_ok(Socket* s, const char* command, size_t length) {
    char reply[OK_REPLY_SIZE];
    int n = wpa_ctrl_request(s, command, length, reply, sizeof reply);
    if (n == 3 && memcmp(reply, "OK\n", 3) == 0) return 0;
    if (wifi_recorded_state() == WIFI_SEARCHING) wifi_led_state(WIFI_DISCONNECTED);
    return -1;
}

// A line that would not fit whole is not sent: cut, it could lose its closing quote.
int wpa_set_network(Socket* s, const char* id, const char* format, ...) {
    char command[WPA_COMMAND_MAX + 1];
    int n = snprintf(command, sizeof command, "SET_NETWORK %s ", id);
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) return -1;
    va_list args;
    va_start(args, format);
    int m = vsnprintf(command + n, sizeof command - n, format, args);
    va_end(args);
    if (m < 0 || static_cast<size_t>(n + m) >= sizeof command) {
        fprintf(stderr, "wpa_set_network(): line too long, not sent\n");
        return -1;
    }
    return wpa_ctrl_request_ok(s, command, n + m);
}

void wpa_ctrl_command(Buffer* out, const char* command, size_t length) {
    *out = Buffer{};
    if (!supplicant_pid()) return; // no socket to wait for
    Socket* s = wifi_ctrl_open(request_ifname());
    if (!s) return;
    Buffer b;
    if (buffer_alloc(&b, WPA_REPLY_SIZE)) {
        int n = wpa_ctrl_request(s, command, length, reinterpret_cast<char*>(b.data),
                                 WPA_REPLY_SIZE - 1);
        b.length = n > 0 ? n : 0;
        b.data[b.length] = '\0';
        *out = b;
    }
    wpa_ctrl_close(s);
}

void wifi_status(Buffer* out) {
    wpa_ctrl_command(out, "STATUS", 6);
}

int wifi_scan() {
    return wifi_scan_after(g_wifi_scan_time);
}

// The scan is marked running before the request: its results may come before the OK, and the
// monitor's stamp of them must stay. A refused request puts the stamp it replaced back.
int wifi_scan_after(Ticks previous) {
    g_wifi_scan_time = 0;
    Socket* s = supplicant_pid() ? wifi_ctrl_open(request_ifname()) : nullptr;
    bool asked = s && wpa_ctrl_request_ok(s, "SCAN", 4) == 0;
    wpa_ctrl_close(s);
    if (!asked && g_wifi_scan_time == 0) g_wifi_scan_time = previous;
    return asked;
}

int wifi_terminate() {
    supplicant_stop_begin(); // the supplicant ends now for good
    if (!supplicant_pid()) return 0;
    Socket* s = wifi_ctrl_open(request_ifname());
    if (!s) return 0;
    int failed = wpa_ctrl_request_ok(s, "TERMINATE", 9) != 0;
    wifi_led_state(WIFI_DISCONNECTED);
    wpa_ctrl_close(s);
    return failed;
}

int wifi_lock(const char* caller, int wait) {
    for (;;) {
        if (pthread_mutex_trylock(&g_wifi_mutex) == 0) return 1;
        if (!wait || task_current_id() < 0) return 0;
        task_wait(0, LOCK_RETRY_TICKS);
    }
}

void wifi_unlock(const char* caller) {
    pthread_mutex_unlock(&g_wifi_mutex);
}
