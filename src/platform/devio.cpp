// Device node I/O: real system calls on character devices, the devsim wire protocol on
// simulated nodes (UNIX sockets), with the same results and errno values either way.
#include "platform/devio_wire.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A simulator that does not answer within this time fails the call with EIO.
constexpr int REPLY_TIMEOUT_S = 5;

struct SimEntry {
    int control;      // control connection of this open
    int flags;        // the caller's open flags
    uint64_t open_id; // names this open (descriptor numbers are reused)
};

std::mutex g_mutex; // guards g_sim and serialises control round trips
std::map<int, SimEntry> g_sim;
uint64_t g_last_open_id = 0;

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A signal handler may interrupt the daemon thread at any time: a request or reply that was
// interrupted must be retried, or the replies of the control connection fall out of step.
ssize_t send_retry(int fd, const void* data, size_t n) {
    ssize_t r;
    do
        r = send(fd, data, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t recv_retry(int fd, void* data, size_t n) {
    ssize_t r;
    do
        r = recv(fd, data, n, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

// Connects to a node and performs the hello exchange; -1 with errno on failure.
int sim_connect(const std::string& path, devwire::Role role, int flags, uint64_t* session) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int type = SOCK_SEQPACKET | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
    int fd = socket(AF_UNIX, type, 0);
    if (fd < 0) return -1;
    set_timeouts(fd, REPLY_TIMEOUT_S);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        // A node nobody serves behaves like a device node without a driver.
        int err = (errno == ECONNREFUSED) ? ENXIO : errno;
        close(fd);
        errno = err;
        return -1;
    }
    devwire::Hello hello{devwire::MAGIC, devwire::VERSION, role, uint32_t(flags), *session};
    devwire::HelloReply reply{};
    if (send_retry(fd, &hello, sizeof hello) != sizeof hello ||
        recv_retry(fd, &reply, sizeof reply) != sizeof reply) {
        close(fd);
        errno = EIO;
        return -1;
    }
    if (reply.result < 0) {
        close(fd);
        errno = reply.error ? reply.error : EIO;
        return -1;
    }
    *session = reply.session;
    return fd;
}

// Forgets a stale entry whose descriptor number was closed behind devio's back.
void forget_locked(int fd) {
    auto it = g_sim.find(fd);
    if (it == g_sim.end()) return;
    close(it->second.control);
    g_sim.erase(it);
}

int sim_open(const std::string& path, int flags) {
    uint64_t session = 0;
    int data = sim_connect(path, devwire::ROLE_DATA, flags, &session);
    if (data < 0) return -1;
    int control = sim_connect(path, devwire::ROLE_CONTROL, flags, &session);
    if (control < 0) {
        int err = errno;
        close(data);
        errno = err;
        return -1;
    }
    set_timeouts(data, 0); // data reads block like a device's unless O_NONBLOCK
    if (flags & O_NONBLOCK) fcntl(data, F_SETFL, fcntl(data, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(g_mutex);
    forget_locked(data);
    g_sim[data] = SimEntry{control, flags, ++g_last_open_id};
    return data;
}

bool lookup(int fd, SimEntry* entry) {
    std::lock_guard lock(g_mutex);
    auto it = g_sim.find(fd);
    if (it == g_sim.end()) return false;
    *entry = it->second;
    return true;
}

// Sends a Request and its argument bytes, gathered from `parts`, as one message (one
// sendmsg, no copy); -1 with EIO when that fails.
int send_request_parts(int control, const devwire::Request& rq, const iovec* parts, int count) {
    iovec iov[4];
    if (count < 0 || count > 3) {
        errno = EINVAL;
        return -1;
    }
    iov[0] = {const_cast<devwire::Request*>(&rq), sizeof rq};
    for (int i = 0; i < count; ++i)
        iov[i + 1] = parts[i];
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(count) + 1;
    ssize_t r;
    do
        r = sendmsg(control, &m, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    if (r != ssize_t(sizeof rq + rq.size)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int send_request(int control, const devwire::Request& rq, const void* in) {
    iovec arg{const_cast<void*>(in), rq.size};
    return send_request_parts(control, rq, &arg, rq.size ? 1 : 0);
}

// One request/reply on the control connection. Copies at most out_cap reply bytes to out;
// out_len (may be null) gets the number copied.
int sim_call(int fd, const devwire::Request& rq, const void* in, void* out, size_t out_cap,
             size_t* out_len = nullptr) {
    if (out_len) *out_len = 0;
    std::lock_guard lock(g_mutex);
    auto it = g_sim.find(fd);
    if (it == g_sim.end()) {
        errno = EBADF;
        return -1;
    }
    int control = it->second.control;
    if (send_request(control, rq, in) < 0) return -1;
    // One reply buffer per thread: a bulk transfer should not cost a 64 KiB allocation. Left
    // uninitialised, so that only the pages replies have filled are resident.
    thread_local std::unique_ptr<char[]> buf(new char[devwire::MAX_MESSAGE]);
    ssize_t n = recv_retry(control, buf.get(), devwire::MAX_MESSAGE);
    devwire::Reply reply{};
    if (n < ssize_t(sizeof reply)) {
        // A late reply would answer the next request: the connection is out of step for good.
        shutdown(control, SHUT_RDWR);
        errno = EIO;
        return -1;
    }
    memcpy(&reply, buf.get(), sizeof reply);
    if (reply.size > size_t(n) - sizeof reply) {
        errno = EIO;
        return -1;
    }
    if (out && out_cap) {
        size_t copied = std::min<size_t>(reply.size, out_cap);
        memcpy(out, buf.get() + sizeof reply, copied);
        if (out_len) *out_len = copied;
    }
    if (reply.result < 0) {
        errno = reply.error ? reply.error : EIO;
        return -1;
    }
    return reply.result;
}

// One request sent on the control connection with no reply to wait for.
int sim_post_parts(int fd, const devwire::Request& rq, const iovec* parts, int count) {
    std::lock_guard lock(g_mutex);
    auto it = g_sim.find(fd);
    if (it == g_sim.end()) {
        errno = EBADF;
        return -1;
    }
    return send_request_parts(it->second.control, rq, parts, count);
}

// Up to POST_BATCH posted requests in one sendmmsg, each a Request and `each` pieces of
// `parts`; returns how many went out whole, the first ones, or -1 when none did.
constexpr int POST_BATCH = 16;

int sim_post_batch(int fd, unsigned long request, const iovec* parts, int each, int n) {
    if (each < 0 || each > 3 || n <= 0) {
        errno = EINVAL;
        return -1;
    }
    n = std::min(n, POST_BATCH);
    devwire::Request rqs[POST_BATCH];
    iovec iov[POST_BATCH][4];
    mmsghdr msgs[POST_BATCH] = {};
    for (int m = 0; m < n; ++m) {
        size_t in_len = 0;
        iov[m][0] = {&rqs[m], sizeof rqs[m]};
        for (int i = 0; i < each; ++i) {
            iov[m][i + 1] = parts[m * each + i];
            in_len += parts[m * each + i].iov_len;
        }
        if (in_len > devwire::MAX_MARSHALLED) {
            errno = EINVAL;
            if (m == 0) return -1;
            n = m;
            break;
        }
        rqs[m] = {devwire::OP_IOCTL, devwire::FORM_MARSHALLED, request, 0,
                  uint32_t(in_len),  devwire::FLAG_NO_REPLY};
        msgs[m].msg_hdr.msg_iov = iov[m];
        msgs[m].msg_hdr.msg_iovlen = size_t(each) + 1;
    }
    std::lock_guard lock(g_mutex);
    auto it = g_sim.find(fd);
    if (it == g_sim.end()) {
        errno = EBADF;
        return -1;
    }
    int sent;
    do
        sent = sendmmsg(it->second.control, msgs, unsigned(n), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        errno = EIO;
        return -1;
    }
    // A message is never sent in part on this connection; one cut short fails like a send.
    for (int m = 0; m < sent; ++m)
        if (msgs[m].msg_len != sizeof rqs[m] + rqs[m].size) {
            if (m == 0) {
                errno = EIO;
                return -1;
            }
            return m;
        }
    return sent;
}

int sim_post(int fd, const devwire::Request& rq, const void* in) {
    iovec arg{const_cast<void*>(in), rq.size};
    return sim_post_parts(fd, rq, &arg, rq.size ? 1 : 0);
}

// FIONREAD is answered by the data connection itself: the bytes of the next message the
// device has sent. Once the simulator has dropped the open (hang-up) it fails with EIO.
int sim_fionread(int fd, void* arg) {
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (pending == 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
        errno = EIO;
        return -1;
    }
    *static_cast<int*>(arg) = pending;
    return 0;
}

} // namespace

int devio_open(const char* logical, int flags, mode_t mode) {
    std::string path = sys_path(logical);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return sim_open(path, flags);
    int fd = open(path.c_str(), flags, mode);
    if (fd >= 0) {
        std::lock_guard lock(g_mutex);
        forget_locked(fd);
    }
    return fd;
}

int devio_open(const char* logical, int flags) {
    return devio_open(logical, flags, 0644);
}

bool devio_is_simulated(int fd) {
    SimEntry entry;
    return lookup(fd, &entry);
}

uint64_t devio_sim_open_id(int fd) {
    SimEntry entry;
    return lookup(fd, &entry) ? entry.open_id : 0;
}

ssize_t devio_read(int fd, void* buf, size_t n) {
    SimEntry entry;
    if (lookup(fd, &entry) && (entry.flags & O_ACCMODE) == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    // A zero-length read of a device takes nothing; on the data connection it would take a
    // whole message.
    if (n == 0 && lookup(fd, &entry)) return 0;
    return read(fd, buf, n);
}

ssize_t devio_write(int fd, const void* buf, size_t n) {
    SimEntry entry;
    if (!lookup(fd, &entry)) return write(fd, buf, n);
    if ((entry.flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    // A zero-length write of a device sends nothing; an empty message would end the open.
    if (n == 0) return 0;
    return send(fd, buf, n, MSG_NOSIGNAL);
}

int devio_ioctl(int fd, unsigned long request, void* arg) {
    if (!devio_is_simulated(fd)) return ioctl(fd, request, arg);
    if (request == FIONREAD) return sim_fionread(fd, arg);
    unsigned dir = _IOC_DIR(request);
    if (dir == _IOC_NONE) return devio_ioctl_value(fd, request, reinterpret_cast<uintptr_t>(arg));
    uint32_t size = _IOC_SIZE(request);
    if (size && !arg) {
        errno = EFAULT; // what the driver's copy from or to a null pointer gives
        return -1;
    }
    devwire::Request rq{devwire::OP_IOCTL, devwire::FORM_POINTER, request, 0, 0, 0};
    if (dir & _IOC_WRITE) rq.size = size;
    return sim_call(fd, rq, arg, (dir & _IOC_READ) ? arg : nullptr, size);
}

int devio_ioctl_posted(int fd, unsigned long request, const void* arg) {
    if (!devio_is_simulated(fd) || _IOC_DIR(request) != _IOC_WRITE)
        return devio_ioctl(fd, request, const_cast<void*>(arg));
    uint32_t size = _IOC_SIZE(request);
    if (size && !arg) {
        errno = EFAULT;
        return -1;
    }
    devwire::Request rq{devwire::OP_IOCTL, devwire::FORM_POINTER, request, 0, size, 0};
    rq.flags = devwire::FLAG_NO_REPLY;
    return sim_post(fd, rq, arg);
}

int devio_ioctl_value(int fd, unsigned long request, unsigned long value) {
    if (!devio_is_simulated(fd)) return ioctl(fd, request, value);
    devwire::Request rq{devwire::OP_IOCTL, devwire::FORM_VALUE, request, value, 0, 0};
    return sim_call(fd, rq, nullptr, nullptr, 0);
}

int devio_sim_call(int fd, unsigned long request, const void* in, size_t in_len, void* out,
                   size_t out_cap, size_t* out_len) {
    if (in_len > devwire::MAX_MARSHALLED) {
        errno = EINVAL;
        return -1;
    }
    devwire::Request rq{
        devwire::OP_IOCTL, devwire::FORM_MARSHALLED, request, 0, uint32_t(in_len), 0};
    return sim_call(fd, rq, in, out, out_cap, out_len);
}

int devio_sim_post_batch(int fd, unsigned long request, const iovec* parts, int each, int n) {
    return sim_post_batch(fd, request, parts, each, n);
}

int devio_sim_read_all(int fd, void* out, size_t cap, size_t* out_len) {
    devwire::Request rq{devwire::OP_READ_ALL, devwire::FORM_VALUE, 0, cap, 0, 0};
    return sim_call(fd, rq, nullptr, out, cap, out_len);
}

int devio_fsync(int fd) {
    if (!devio_is_simulated(fd)) return fsync(fd);
    devwire::Request rq{devwire::OP_FSYNC, devwire::FORM_VALUE, 0, 0, 0, 0};
    return sim_call(fd, rq, nullptr, nullptr, 0);
}

int devio_close(int fd) {
    {
        std::lock_guard lock(g_mutex);
        forget_locked(fd);
    }
    return close(fd);
}
