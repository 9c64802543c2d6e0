// The VASK card's channel files: open with the probe, bounded reads through a per-channel
// buffer, and writes whose wait for room is limited.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "io/dispatcher.h"
#include "platform/platform.h"
#include "printing/ports/vask/vask_port.h"

namespace {

// A channel that takes nothing for this long is given up on (ticks).
constexpr int32_t WRITE_LIMIT = 500;
constexpr Ticks READ_SLICE = 5;

// The zero-length call that tells whether the driver accepts the open: a write for a
// channel opened for writing, else a read. EBUSY (and no data yet) leave the channel open.
bool probe(int fd, int flags) {
    uint8_t none = 0;
    bool writes = (flags & O_ACCMODE) != O_RDONLY;
    ssize_t r = writes ? devio_write(fd, &none, 0) : devio_read(fd, &none, 0);
    return r >= 0 || errno == EBUSY || errno == EAGAIN || errno == EWOULDBLOCK;
}

void leave_dispatcher(Socket* s) {
    NetDispatcher* d = net_dispatcher();
    if (s->fd >= 0) {
        clr_readfds(d, s->fd);
        clr_writefds(d, s->fd);
    }
    dispatcher_remove_socket(d, s);
}

// Reads what the channel has, waiting at most `timeout` ticks (0: until data comes). The wait
// goes in short slices: before the network is up the dispatcher may not yet watch the channel.
int read_some(Socket* s, uint8_t* buf, Ticks timeout) {
    Ticks deadline = timeout > 0 ? clock_ticks() + timeout : 0;
    for (;;) {
        Ticks left = deadline ? deadline - clock_ticks() : READ_SLICE;
        if (left <= 0) return 0;
        s->task = task_current_id();
        int32_t wait = int32_t(left < READ_SLICE ? left : READ_SLICE);
        int r = sock_read(s, buf, VASK_RX_SIZE, wait, nullptr);
        leave_dispatcher(s);
        if (r > 0) return r;
        if (r != 0 && r != IO_TIMEOUT) return -1;
        if (task_current_id() < 0) return 0; // the main loop never waits
    }
}

} // namespace

int vask_channel_open(VaskPort* v, int slot, const char* path, int flags) {
    VaskChannel& c = v->channels[slot];
    if (c.sock.fd >= 0) return -1;
    if (!sock_open_file(&c.sock, path, flags)) return -1;
    if (!probe(c.sock.fd, flags)) {
        vask_channel_close(v, slot);
        return -1;
    }
    c.rx_pos = c.rx_len = 0;
    return c.sock.fd;
}

void vask_channel_close(VaskPort* v, int slot) {
    VaskChannel& c = v->channels[slot];
    leave_dispatcher(&c.sock);
    sock_close(&c.sock, 0, 0);
    c.sock.task = -1;
    c.sock.callback = nullptr;
    c.sock.callback_data = nullptr;
    free(c.rx);
    c.rx = nullptr;
    c.rx_pos = c.rx_len = 0;
}

bool vask_channel_is_open(const VaskPort* v, int slot) {
    return slot >= 0 && slot < VASK_SLOTS && v->channels[slot].sock.fd >= 0;
}

int vask_slot_of(const VaskPort* v, int handle) {
    if (handle < 0) return -1;
    for (int slot = 0; slot < VASK_SLOTS; ++slot)
        if (v->channels[slot].sock.fd == handle) return slot;
    return -1;
}

int vask_channel_read(VaskPort* v, int slot, void* buf, size_t n, Ticks timeout) {
    if (!vask_channel_is_open(v, slot)) return -1;
    VaskChannel& c = v->channels[slot];
    if (c.rx_pos >= c.rx_len) {
        if (!c.rx) c.rx = static_cast<uint8_t*>(malloc(VASK_RX_SIZE));
        if (!c.rx) return -1;
        int r = read_some(&c.sock, c.rx, timeout);
        if (r == 0) return 0;
        if (r < 0) return -1;
        // sock_read never gives more than it was asked for; the bound holds either way.
        c.rx_pos = 0;
        c.rx_len = uint16_t(std::min<size_t>(size_t(r), VASK_RX_SIZE));
    }
    size_t take = std::min<size_t>(n, size_t(c.rx_len - c.rx_pos));
    memcpy(buf, c.rx + c.rx_pos, take);
    c.rx_pos = uint16_t(c.rx_pos + take);
    return int(take);
}

bool vask_channel_write(VaskPort* v, int slot, const void* data, size_t n, Ticks timeout) {
    if (!vask_channel_is_open(v, slot)) return false;
    Socket* s = &v->channels[slot].sock;
    s->task = task_current_id();
    int32_t limit = timeout > 0 && timeout < WRITE_LIMIT ? int32_t(timeout) : WRITE_LIMIT;
    sock_set_deadline(s, limit);
    int r = sock_write_wait(s, data, n, 0);
    sock_set_deadline(s, 0);
    leave_dispatcher(s);
    return r >= 0 && size_t(r) == n;
}
