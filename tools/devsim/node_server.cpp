/*
 * Plays one device file over a Unix socket: each open is a session made of a data connection and,
 * later, a control connection. A new connection is accepted in on_listen() and sends its hello to
 * on_pending(); after that the poller calls on_data() or on_control() with the session id. Written
 * bytes go straight to the device, ioctl requests reach it through serve(), and log_event()
 * records them. sessions_ holds the open sessions, and end_session() is the one place that erases
 * them, so callbacks look a session up by its id.
 */
#include "node_server.h"

#include "json.h"
#include "platform/devio_wire.h"
#include "sim_clock.h"
#include "unix_listener.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A slash in a device name would make directories of it; the log stays one flat file, with a/b
// logged in a_b.log.
std::string log_path(const std::string& root, const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '/') c = '_';
    return root + "/sim/" + file + ".log";
}

std::string hex_code(uint64_t code) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(code));
    return buf;
}

std::string receive(int fd) {
    // The message's own size first, so a bulk transfer does not cost a 64 KiB buffer each time.
    ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    std::string buf(size > 0 && size <= ssize_t(devwire::MAX_MESSAGE) ? size_t(size)
                                                                      : devwire::MAX_MESSAGE,
                    '\0');
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) return {};
    buf.resize(n);
    return buf;
}

// Header and payload go in one send because SOCK_SEQPACKET keeps message boundaries: split in two,
// the caller would read the payload as a separate message. MSG_DONTWAIT keeps a caller that does
// not read from stalling the loop for all nodes.
void send_reply(int fd, const IoctlResult& r) {
    devwire::Reply reply{r.result, r.error, uint32_t(r.out.size()), 0};
    std::string msg(reinterpret_cast<const char*>(&reply), sizeof reply);
    msg += r.out;
    send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

// Members are initialised in their declared order, device_ before path_ and log_, which is why
// device_->name() works here after the move.
NodeServer::NodeServer(std::unique_ptr<Device> device, const std::string& root, Poller& poller,
                       SimClock& clock)
    : device_(std::move(device)), path_(root + "/dev/" + device_->name()), poller_(poller),
      clock_(clock), log_(log_path(root, device_->name())) {
    device_->attach(this);
}

NodeServer::~NodeServer() {
    // With no open left, remove_node() logs nothing, so pending entries would be lost without this
    // call.
    add_pending_entries();
    remove_node();
}

bool NodeServer::start() {
    if (listen_fd_ >= 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    int fd = unix_listen(path_, SOCK_SEQPACKET, 16, "node");
    if (fd < 0) return false;
    listen_fd_ = fd;
    poller_.add(fd, [this](short) { on_listen(); });
    device_->serving_changed(serving());
    return true;
}

void NodeServer::remove_node() {
    // The device hears of it while its sessions still exist. Each end_session() erases the first
    // entry, so the loop ends with an empty map.
    device_->opens_dropping();
    while (!sessions_.empty())
        end_session(sessions_.begin()->first);
    close_listener();
    device_->serving_changed(false);
}

void NodeServer::set_ioctl_error(int error) {
    // A non-zero error makes serving() false, so a device that answers outside the socket, such as
    // the gpio clock page, is told to stop and the caller's requests come here to fail.
    ioctl_error_ = error;
    device_->serving_changed(serving());
}

void NodeServer::close_listener() {
    if (listen_fd_ < 0) return;
    // Out of the poller before close(): the kernel may give the same number to the next
    // descriptor.
    poller_.remove(listen_fd_);
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
}

// Entries the device has pending come first: those requests were made before this one.
void NodeServer::log_event(const std::string& fields, uint64_t times) {
    add_pending_entries();
    log_.add("\"t\":" + std::to_string(clock_.now()) + ",\"dev\":" + json_string(device_->name()) +
                 "," + fields,
             times);
}

void NodeServer::add_pending_entries() {
    // A device's log_pending() may call log_event(), which comes back here; the flag ends that
    // recursion after one level.
    if (adding_pending_) return;
    adding_pending_ = true;
    device_->log_pending();
    adding_pending_ = false;
}

RequestLog& NodeServer::log() {
    add_pending_entries();
    return log_;
}

int NodeServer::send_to_all(std::string_view bytes) {
    int count = 0;
    for (auto& [id, s] : sessions_)
        if (send(s.data, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) ++count;
    return count;
}

void NodeServer::pause_data(bool paused) {
    // Without this test a repeated call would add or remove the same descriptors twice.
    if (paused == data_paused_) return;
    data_paused_ = paused;
    // Opens made during a pause were not given to the poller by hello(), so resuming adds them
    // too; opens that refuse writes are not read in either state.
    for (auto& [id, s] : sessions_) {
        if (s.refuses_writes) continue;
        if (paused)
            poller_.remove(s.data);
        else
            poller_.add(s.data, [this, id = id](short) { on_data(id); });
    }
}

void NodeServer::on_listen() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    poller_.add(fd, [this, fd](short) { on_pending(fd); });
}

// First message of a new connection: the hello naming its role.
void NodeServer::on_pending(int fd) {
    poller_.remove(fd);
    std::string msg = receive(fd);
    hello(fd, msg);
}

void NodeServer::hello(int fd, const std::string& msg) {
    devwire::Hello h{};
    devwire::HelloReply reply{-1, EPROTO, 0};
    if (msg.size() != sizeof h) {
        close(fd);
        return;
    }
    memcpy(&h, msg.data(), sizeof h);
    if (h.magic != devwire::MAGIC || h.version != devwire::VERSION) {
        send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
        close(fd);
        return;
    }
    if (h.role == devwire::ROLE_DATA) {
        if (open_error_) {
            reply.error = open_error_;
            log_event("\"op\":\"open\",\"flags\":" + std::to_string(h.flags) +
                      ",\"result\":-1,\"errno\":" + std::to_string(open_error_));
            send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
            close(fd);
            return;
        }
        // Ids start at 1 and count up, which lets a device take 0 for no session.
        uint64_t id = next_id_++;
        sessions_[id] = Session{id, fd, -1, int(h.flags), writes_refused_};
        reply = devwire::HelloReply{0, 0, id};
        send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
        // Our end closed for reading: the caller's sends fail with EPIPE. The session ends
        // with its control connection, as the data side is no longer read.
        if (writes_refused_)
            shutdown(fd, SHUT_RD);
        else if (!data_paused_)
            poller_.add(fd, [this, id](short) { on_data(id); });
        log_event("\"op\":\"open\",\"flags\":" + std::to_string(h.flags) +
                  ",\"session\":" + std::to_string(id) + ",\"result\":0,\"errno\":0");
        return;
    }
    // A control connection must name a live session that has none yet; a second one is refused
    // with EPROTO.
    auto it = sessions_.find(h.session);
    if (h.role != devwire::ROLE_CONTROL || it == sessions_.end() || it->second.control >= 0) {
        send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
        close(fd);
        return;
    }
    it->second.control = fd;
    reply = devwire::HelloReply{0, 0, h.session};
    send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    uint64_t id = h.session;
    poller_.add(fd, [this, id](short) { on_control(id); });
}

void NodeServer::on_data(uint64_t id) {
    Session& s = sessions_.at(id);
    std::string msg(devwire::MAX_MESSAGE, '\0');
    ssize_t n = recv(s.data, msg.data(), msg.size(), MSG_DONTWAIT);
    // Nothing to read yet is not the end of the open; a zero-length result is.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        end_session(id);
        return;
    }
    msg.resize(n);
    std::string bytes = device_->logs_data_bytes() ? json_hex(msg) : std::to_string(msg.size());
    // Logged before the device acts, so entries the device adds in data() follow the write that
    // caused them.
    log_event("\"op\":\"write\",\"session\":" + std::to_string(id) + ",\"bytes\":" + bytes);
    device_->data(s, msg);
}

void NodeServer::on_control(uint64_t id) {
    Session& s = sessions_.at(id);
    std::string msg = receive(s.control);
    devwire::Request rq{};
    if (msg.size() < sizeof rq) {
        // Here the data side is not polled, so the control side closing is the only sign that the
        // caller is gone.
        if (s.refuses_writes) {
            end_session(id);
            return;
        }
        poller_.remove(s.control); // the caller closed its control side: wait for the data side
        close(s.control);
        s.control = -1;
        return;
    }
    memcpy(&rq, msg.data(), sizeof rq);
    // A posted request gets no reply: the caller does not wait for one.
    auto answer = [&](const IoctlResult& r) {
        if (!(rq.flags & devwire::FLAG_NO_REPLY)) send_reply(s.control, r);
    };
    std::string_view in(msg.data() + sizeof rq, msg.size() - sizeof rq);
    if (rq.size != in.size()) {
        answer(ioctl_fail(EINVAL));
        return;
    }
    if (rq.op == devwire::OP_FSYNC) {
        IoctlResult r = ioctl_error_ ? ioctl_fail(ioctl_error_) : IoctlResult{};
        log_event("\"op\":\"fsync\",\"session\":" + std::to_string(id) + ",\"result\":" +
                  std::to_string(r.result) + ",\"errno\":" + std::to_string(r.error));
        answer(r);
        return;
    }
    if (rq.op == devwire::OP_READ_ALL) {
        IoctlResult r = ioctl_error_ ? ioctl_fail(ioctl_error_) : device_->read_all(s, rq.value);
        // A device may return more than the rq.value bytes the caller asked for.
        if (r.out.size() > rq.value) r.out.resize(rq.value);
        log_event("\"op\":\"read\",\"session\":" + std::to_string(id) + ",\"bytes\":" +
                  std::to_string(r.out.size()) + ",\"result\":" + std::to_string(r.result) +
                  ",\"errno\":" + std::to_string(r.error));
        answer(r);
        return;
    }
    IoctlCall call{rq.request, rq.form == devwire::FORM_VALUE, rq.value, in,
                   rq.form == devwire::FORM_MARSHALLED};
    IoctlResult r = serve(s, call);
    // The caller of a posted request gets no word of the failure, so the device is told.
    if ((rq.flags & devwire::FLAG_NO_REPLY) && r.result < 0) device_->posted_failed(s, call, r);
    answer(r);
}

IoctlResult NodeServer::serve(Session& s, const IoctlCall& call) {
    // Marshalled requests are logged by the device, which knows their layout.
    if (call.marshalled && !ioctl_error_) return device_->ioctl(s, call);
    // An injected error replaces the device's answer without calling it. Output that may leave is
    // then cut or zero-filled to the size coded in the request number: PPRSTATUS codes one byte,
    // so one byte goes out.
    IoctlResult r = ioctl_error_ ? ioctl_fail(ioctl_error_) : device_->ioctl(s, call);
    // Only what the real ioctl would write back leaves the server.
    if (call.marshalled || call.value_form || !(_IOC_DIR(call.request) & _IOC_READ) || r.result < 0)
        r.out.clear();
    else
        r.out.resize(_IOC_SIZE(call.request));
    std::string fields = "\"op\":\"ioctl\",\"session\":" + std::to_string(s.id) +
                         ",\"req\":" + json_string(device_->request_name(call.request)) +
                         ",\"code\":" + json_string(hex_code(call.request));
    if (call.value_form)
        fields += ",\"value\":" + std::to_string(call.value);
    else if (!call.in.empty())
        fields += ",\"arg\":" + json_arg(call.in);
    if (!r.out.empty()) fields += ",\"out\":" + json_arg(r.out);
    fields += ",\"result\":" + std::to_string(r.result) + ",\"errno\":" + std::to_string(r.error);
    log_event(fields);
    return r;
}

void NodeServer::end_session(uint64_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    // The device is told first, while the session and its sockets still exist. The erase comes
    // last because s refers into the map.
    device_->session_closed(s);
    poller_.remove(s.data);
    close(s.data);
    if (s.control >= 0) {
        poller_.remove(s.control);
        close(s.control);
    }
    log_event("\"op\":\"close\",\"session\":" + std::to_string(id));
    sessions_.erase(it);
}
