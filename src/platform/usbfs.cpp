// usbfs through the device layer: the kernel's ioctls on a real node, marshalled requests
// (usbfs_wire.h) on a simulated one.
#include "platform/usbfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/devio_wire.h"
#include "platform/platform.h"
#include "platform/usbfs_wire.h"

namespace {

// URBs a simulated node holds, by id, per descriptor: a reap hands back the caller's record.
std::mutex g_urb_mutex;
std::map<int, std::map<uint64_t, usbdevfs_urb*>> g_urbs;

bool g_mounted_dev = false;

uint64_t urb_id(const usbdevfs_urb* urb) {
    return reinterpret_cast<uintptr_t>(urb);
}

// A simulated node whose simulator dropped the open behaves like an unplugged device.
bool hung_up(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

int gone_as_enodev(int fd, int r) {
    if (r < 0 && errno == EIO && hung_up(fd)) errno = ENODEV;
    return r;
}

int sim(int fd, unsigned long request, const void* in, size_t in_len, void* out = nullptr,
        size_t out_cap = 0, size_t* out_len = nullptr) {
    return gone_as_enodev(fd, devio_sim_call(fd, request, in, in_len, out, out_cap, out_len));
}

int sim_u32(int fd, unsigned long request, uint32_t value) {
    return sim(fd, request, &value, sizeof value);
}

// Hands one finished transfer (its record and a bulk-in transfer's bytes) to the caller's URB;
// null when it names no transfer of this descriptor.
usbdevfs_urb* take_finished(int fd, const void* bytes, size_t n) {
    auto* msg = static_cast<const uint8_t*>(bytes);
    if (n < sizeof(usbwire::Reaped)) return nullptr;
    usbwire::Reaped done{};
    memcpy(&done, msg, sizeof done);
    std::lock_guard lock(g_urb_mutex);
    auto& table = g_urbs[fd];
    auto it = table.find(done.id);
    if (it == table.end()) return nullptr;
    usbdevfs_urb* urb = it->second;
    table.erase(it);
    urb->status = done.status;
    // IN data follows the record; an OUT transfer reports how much the device took.
    bool in = urb->endpoint & 0x80;
    size_t got = in ? std::min<size_t>(done.actual_length, n - sizeof done) : done.actual_length;
    if (got > size_t(urb->buffer_length)) got = size_t(urb->buffer_length);
    urb->actual_length = int(got);
    if (in && got) memcpy(urb->buffer, msg + sizeof done, got);
    return urb;
}

int in_flight(int fd) {
    std::lock_guard lock(g_urb_mutex);
    auto it = g_urbs.find(fd);
    return it == g_urbs.end() ? 0 : int(it->second.size());
}

// Finished transfers, up to `max`: the simulator sends each one on the data connection as it
// finishes, so a reap only reads what is there and never waits on the device; one recvmmsg takes
// every message there is. The end of the connection after the last of them: the device is gone.
int sim_reap(int fd, usbdevfs_urb** out, int max) {
    constexpr int BATCH = 16;
    constexpr size_t STRIDE = devwire::MAX_MARSHALLED;
    // Left uninitialised: an OUT transfer's record touches one page of its slot, not 64 KB.
    thread_local std::unique_ptr<uint8_t[]> msgs(new uint8_t[BATCH * STRIDE]);
    int taken = 0;
    while (taken < max) {
        mmsghdr hdrs[BATCH];
        iovec iov[BATCH];
        // One more slot than transfers in flight: a call that fills fewer saw the last of them.
        int want = std::min({max - taken, BATCH, in_flight(fd) + 1});
        for (int i = 0; i < want; ++i) {
            iov[i] = {msgs.get() + size_t(i) * STRIDE, STRIDE};
            hdrs[i] = {};
            hdrs[i].msg_hdr.msg_iov = &iov[i];
            hdrs[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd, hdrs, unsigned(want), MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR) continue;
        bool ended = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        for (int i = 0; i < n && !ended; ++i) {
            if (hdrs[i].msg_len == 0) {
                ended = true; // the messages before the end are still handed out
                break;
            }
            // A message for no transfer of ours (one already given up) is skipped.
            if (usbdevfs_urb* urb = take_finished(fd, iov[i].iov_base, hdrs[i].msg_len))
                out[taken++] = urb;
        }
        if (ended && taken == 0) {
            errno = ENODEV;
            return -1;
        }
        // Fewer messages than asked for: none was left.
        if (ended || n < want) break;
    }
    return taken;
}

bool bad_buffer(const usbdevfs_urb* urb) {
    return !urb || urb->buffer_length < 0 || (urb->buffer_length && !urb->buffer);
}

// A transfer's record, and the record and an OUT transfer's bytes as the two parts of its
// message, gathered where they lie.
void submit_parts(usbdevfs_urb* urb, usbwire::Submit* rq, iovec parts[2]) {
    *rq = {urb_id(urb), urb->type, urb->endpoint, 0, urb->flags, uint32_t(urb->buffer_length), 0};
    parts[0] = {rq, sizeof *rq};
    parts[1] = {urb->buffer, (urb->endpoint & 0x80) ? 0 : size_t(urb->buffer_length)};
}

// Holds (or lets go of) the transfers urbs[from..to) for their reap.
void hold_urbs(int fd, usbdevfs_urb** urbs, int from, int to, bool hold) {
    std::lock_guard lock(g_urb_mutex);
    auto& table = g_urbs[fd];
    for (int i = from; i < to; ++i)
        if (hold)
            table[urb_id(urbs[i])] = urbs[i];
        else
            table.erase(urb_id(urbs[i]));
}

// Posted, up to SUBMIT_BATCH in one call: the simulator answers a refused transfer through the
// reap instead of a reply. Returns how many were sent, the first ones; -1 when none was.
int sim_submit_posted(int fd, usbdevfs_urb** urbs, int n) {
    constexpr int SUBMIT_BATCH = 16;
    usbwire::Submit rqs[SUBMIT_BATCH];
    iovec parts[SUBMIT_BATCH][2];
    int k = 0;
    for (; k < n && k < SUBMIT_BATCH && !bad_buffer(urbs[k]); ++k)
        submit_parts(urbs[k], &rqs[k], parts[k]);
    if (k == 0) {
        errno = n > 0 && !urbs[0] ? EFAULT : EINVAL;
        return -1;
    }
    hold_urbs(fd, urbs, 0, k, true);
    int sent = gone_as_enodev(fd, devio_sim_post_batch(fd, USBDEVFS_SUBMITURB, parts[0], 2, k));
    int err = errno;
    hold_urbs(fd, urbs, sent < 0 ? 0 : sent, k, false);
    errno = err;
    return sent;
}

// A submit that waits for the simulator's answer: record and bytes in one argument.
int sim_submit_call(int fd, usbdevfs_urb* urb) {
    if (bad_buffer(urb)) {
        errno = EINVAL;
        return -1;
    }
    usbwire::Submit rq;
    iovec parts[2];
    submit_parts(urb, &rq, parts);
    std::string msg(static_cast<const char*>(parts[0].iov_base), parts[0].iov_len);
    msg.append(static_cast<const char*>(parts[1].iov_base), parts[1].iov_len);
    hold_urbs(fd, &urb, 0, 1, true);
    int r = sim(fd, USBDEVFS_SUBMITURB, msg.data(), msg.size());
    if (r < 0) {
        int err = errno;
        hold_urbs(fd, &urb, 0, 1, false);
        errno = err;
    }
    return r;
}

} // namespace

int usbfs_open(const char* logical) {
    return devio_open(logical, O_RDWR | O_CLOEXEC);
}

int usbfs_close(int fd) {
    {
        // The kernel frees every transfer of a closed file; so do we.
        std::lock_guard lock(g_urb_mutex);
        g_urbs.erase(fd);
    }
    return devio_close(fd);
}

ssize_t usbfs_read_descriptors(int fd, uint8_t* buf, size_t cap) {
    if (devio_is_simulated(fd)) {
        size_t n = 0;
        if (devio_sim_read_all(fd, buf, cap, &n) < 0) return -1;
        return ssize_t(n);
    }
    if (lseek(fd, 0, SEEK_SET) < 0) return -1;
    size_t total = 0;
    while (total < cap) {
        ssize_t n = read(fd, buf + total, cap - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return total ? ssize_t(total) : -1;
        if (n == 0) break;
        total += size_t(n);
    }
    return ssize_t(total);
}

int usbfs_connect_info(int fd, unsigned* devnum, bool* slow) {
    if (!devio_is_simulated(fd)) {
        usbdevfs_connectinfo info{};
        if (ioctl(fd, USBDEVFS_CONNECTINFO, &info) < 0) return -1;
        *devnum = info.devnum;
        *slow = info.slow != 0;
        return 0;
    }
    usbwire::ConnectInfo info{};
    size_t n = 0;
    if (sim(fd, USBDEVFS_CONNECTINFO, nullptr, 0, &info, sizeof info, &n) < 0) return -1;
    if (n != sizeof info) {
        errno = EIO;
        return -1;
    }
    *devnum = info.devnum;
    *slow = info.slow != 0;
    return 0;
}

int usbfs_speed(int fd) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_GET_SPEED);
    return sim(fd, USBDEVFS_GET_SPEED, nullptr, 0);
}

int usbfs_control(int fd, uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                  void* data, uint16_t length, uint32_t timeout_ms) {
    if (length && !data) {
        errno = EFAULT;
        return -1;
    }
    if (!devio_is_simulated(fd)) {
        usbdevfs_ctrltransfer ct{request_type, request, value, index, length, timeout_ms, data};
        return ioctl(fd, USBDEVFS_CONTROL, &ct);
    }
    bool in = request_type & 0x80;
    usbwire::Control rq{request_type, request, value, index, length, timeout_ms};
    std::string msg(reinterpret_cast<const char*>(&rq), sizeof rq);
    if (!in && length) msg.append(static_cast<const char*>(data), length);
    size_t n = 0;
    int r =
        sim(fd, USBDEVFS_CONTROL, msg.data(), msg.size(), in ? data : nullptr, in ? length : 0, &n);
    if (r >= 0 && in && size_t(r) > n) r = int(n);
    return r;
}

int usbfs_claim_interface(int fd, unsigned ifno) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_CLAIMINTERFACE, &ifno);
    return sim_u32(fd, USBDEVFS_CLAIMINTERFACE, ifno);
}

int usbfs_release_interface(int fd, unsigned ifno) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifno);
    return sim_u32(fd, USBDEVFS_RELEASEINTERFACE, ifno);
}

int usbfs_set_configuration(int fd, unsigned value) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_SETCONFIGURATION, &value);
    return sim_u32(fd, USBDEVFS_SETCONFIGURATION, value);
}

int usbfs_set_interface(int fd, unsigned ifno, unsigned alt) {
    if (!devio_is_simulated(fd)) {
        usbdevfs_setinterface si{ifno, alt};
        return ioctl(fd, USBDEVFS_SETINTERFACE, &si);
    }
    uint32_t args[2] = {ifno, alt};
    return sim(fd, USBDEVFS_SETINTERFACE, args, sizeof args);
}

int usbfs_reset(int fd) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_RESET);
    return sim(fd, USBDEVFS_RESET, nullptr, 0);
}

int usbfs_clear_halt(int fd, unsigned endpoint) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_CLEAR_HALT, &endpoint);
    return sim_u32(fd, USBDEVFS_CLEAR_HALT, endpoint);
}

int usbfs_submit(int fd, usbdevfs_urb* urb) {
    if (!urb) {
        errno = EFAULT;
        return -1;
    }
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_SUBMITURB, urb);
    return sim_submit_call(fd, urb);
}

int usbfs_submit_posted(int fd, usbdevfs_urb* urb) {
    return usbfs_submit_batch(fd, &urb, 1) == 1 ? 0 : -1;
}

int usbfs_submit_batch(int fd, usbdevfs_urb** urbs, int n) {
    if (!urbs) {
        errno = EFAULT;
        return -1;
    }
    if (devio_is_simulated(fd)) return sim_submit_posted(fd, urbs, n);
    int k = 0;
    while (k < n && usbfs_submit(fd, urbs[k]) == 0)
        ++k;
    return k == 0 && n > 0 ? -1 : k;
}

int usbfs_reap_nowait(int fd, usbdevfs_urb** urb) {
    if (!urb) {
        errno = EFAULT;
        return -1;
    }
    if (!devio_is_simulated(fd)) {
        void* done = nullptr;
        int r = ioctl(fd, USBDEVFS_REAPURBNDELAY, &done);
        if (r >= 0) *urb = static_cast<usbdevfs_urb*>(done);
        return r;
    }
    int n = sim_reap(fd, urb, 1);
    if (n == 0) errno = EAGAIN;
    return n > 0 ? 0 : -1;
}

int usbfs_reap_batch(int fd, usbdevfs_urb** urbs, int max) {
    if (!urbs) {
        errno = EFAULT;
        return -1;
    }
    if (devio_is_simulated(fd)) return sim_reap(fd, urbs, max);
    int n = 0;
    while (n < max && usbfs_reap_nowait(fd, &urbs[n]) == 0)
        ++n;
    if (n == 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    return n;
}

int usbfs_discard(int fd, usbdevfs_urb* urb) {
    if (!devio_is_simulated(fd)) return ioctl(fd, USBDEVFS_DISCARDURB, urb);
    uint64_t id = urb_id(urb);
    return sim(fd, USBDEVFS_DISCARDURB, &id, sizeof id);
}

int usbfs_hub_portinfo(int fd, usbdevfs_hub_portinfo* info) {
    if (!devio_is_simulated(fd)) {
        usbdevfs_ioctl cmd{0, int(USBDEVFS_HUB_PORTINFO), info};
        return ioctl(fd, USBDEVFS_IOCTL, &cmd);
    }
    usbwire::DriverIoctl rq{0, 0, USBDEVFS_HUB_PORTINFO};
    size_t n = 0;
    int r = sim(fd, USBDEVFS_IOCTL, &rq, sizeof rq, info, sizeof *info, &n);
    if (r >= 0 && n != sizeof *info) {
        errno = EIO;
        return -1;
    }
    return r;
}

void usbfs_select_sets(int fd, bool* read_set, bool* write_set) {
    *read_set = true;
    *write_set = !devio_is_simulated(fd);
}

int usbfs_mount_dev() {
    if (getenv("DEVICE_ROOT")) return 0; // a development machine: never mount anything
    FILE* mounts = fopen("/proc/mounts", "r");
    char line[512];
    bool have_devtmpfs = false;
    while (mounts && fgets(line, sizeof line, mounts))
        if (strstr(line, "devtmpfs")) have_devtmpfs = true;
    if (mounts) fclose(mounts);
    if (have_devtmpfs) return 0;
    FILE* fs = fopen("/proc/filesystems", "r");
    const char* type = nullptr;
    while (fs && !type && fgets(line, sizeof line, fs)) {
        for (const char* name : {"usbfs", "usbdevfs", "devtmpfs"})
            if (strstr(line, name)) {
                type = name;
                break;
            }
    }
    if (fs) fclose(fs);
    if (!type || mount("none", "/dev", type, 0, nullptr) != 0) return -1;
    g_mounted_dev = true;
    return 1;
}

void usbfs_unmount_dev() {
    if (!g_mounted_dev) return;
    if (umount("/dev") == 0) g_mounted_dev = false;
}
