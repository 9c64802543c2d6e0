// Reading the board clock: the driver's GPIO_GET_CLOCK, or on a simulated board the shared
// clock page that devsim keeps up to date (see clock_page.h), which spares a round trip per read.
#include "platform/board_io.h"
#include "platform/clock_page.h"
#include "platform/platform.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The page as seen by one open of the simulated board device.
struct PageLink {
    uint64_t open_id = 0;            // the open this link belongs to
    clockpage::Page* page = nullptr; // null: no page, the device answers every read
    bool confirmed = false;          // the device answered while the page was in this epoch
    uint32_t epoch = 0;              // the epoch the open was confirmed in
};

std::mutex g_mutex;
PageLink g_link;

int ask_device(int fd, int64_t* ticks) {
    return devio_ioctl(fd, GPIO_GET_CLOCK, ticks);
}

// The simulator's page lies in the device root it serves.
clockpage::Page* attach_page() {
    const char* root = getenv("DEVICE_ROOT");
    if (!root || !*root) return nullptr;
    return clockpage::attach((std::string(root) + "/sim/clock").c_str());
}

void relink(uint64_t open_id) {
    clockpage::detach(g_link.page);
    g_link = PageLink{open_id, attach_page(), false, 0};
}

// Until the device has answered once, the open might already be gone (its node removed): ask
// the device, and trust the page from then on if it was answering in the same epoch before.
int confirm(int fd, int64_t* ticks) {
    clockpage::State before = clockpage::snapshot(g_link.page);
    int r = ask_device(fd, ticks);
    if (r == 0 && before.mode != clockpage::MODE_ASK) {
        g_link.confirmed = true;
        g_link.epoch = before.epoch;
    }
    return r;
}

} // namespace

int board_clock_read(int fd, int64_t* ticks) {
    uint64_t open_id = devio_sim_open_id(fd);
    if (open_id == 0) return ask_device(fd, ticks);
    std::lock_guard lock(g_mutex);
    if (g_link.open_id != open_id) relink(open_id);
    if (!g_link.page) return ask_device(fd, ticks);
    if (!g_link.confirmed) return confirm(fd, ticks);
    clockpage::State state = clockpage::snapshot(g_link.page);
    // A new epoch means this open was dropped with its node: the device answers (it fails).
    if (state.epoch != g_link.epoch || !clockpage::ticks_of(state, ticks))
        return ask_device(fd, ticks);
    clockpage::count_read(g_link.page);
    return 0;
}

uint32_t board_clock_changes() {
    std::lock_guard lock(g_mutex);
    return g_link.page ? clockpage::changes(g_link.page) : 0;
}

int board_clock_wake_open() {
    const char* root = getenv("DEVICE_ROOT");
    if (!root || !*root) return -1;
    // Read and write end: the pipe never reports an end while the simulator restarts.
    return open((std::string(root) + "/sim/clock-wake").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void board_clock_wake_take(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    }
}
