// Scripted USB device files for fuzz targets: listening nodes "/dev/bus/usb/001/001" and up
// under the fuzz device root, served by a thread of this process with the device layer's
// wire protocol (platform/devio_wire.h, platform/usbfs_wire.h). Each node answers from its
// script: the device number, the descriptor bytes, the answers to control IN requests in
// order (a stall when none is left) and, for a hub, its port list. A node whose device is
// absent refuses every open with ENOENT. No log, no clock: only what the daemon reads.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/devio_wire.h"
#include "platform/usbfs.h"
#include "platform/usbfs_wire.h"

struct FakeUsbDevice {
    bool present = false;
    uint32_t devnum = 0;
    std::string descriptors;
    std::deque<std::pair<bool, std::string>> control_answers; // {stall, bytes}
    std::string hub_ports; // usbdevfs_hub_portinfo bytes; empty: not a hub (ENOTTY)
};

class FakeUsbNodes {
  public:
    // Creates `count` nodes (001 first) and starts the serving thread; false on failure.
    bool start(const std::string& root, int count) {
        std::string dir = root + "/dev/bus/usb/001";
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        for (int i = 0; i < count; ++i) {
            char name[8];
            snprintf(name, sizeof name, "/%03d", i + 1);
            int fd = listen_at(dir + name);
            if (fd < 0) return false;
            listeners_.push_back(fd);
        }
        scripts_.resize(size_t(count));
        buffer_.resize(devwire::MAX_MESSAGE);
        std::thread([this] { run(); }).detach(); // serves until the process ends
        return true;
    }

    // The scripts for the next input, node 001 first.
    void set(std::vector<FakeUsbDevice> devices) {
        std::lock_guard lock(mutex_);
        devices.resize(scripts_.size());
        scripts_ = std::move(devices);
    }

  private:
    struct Connection {
        bool open = false;
        size_t node = 0;
        bool hello_done = false;
        bool control = false;
    };
    // Connections by descriptor in a fixed table: nothing is allocated when a connection
    // comes or goes, so the leak check of an input never sees the server's late frees.
    static constexpr int kMaxFd = 1024;

    static int listen_at(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return -1;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        unlink(path.c_str());
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
            listen(fd, 64) < 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        std::vector<pollfd> fds(listeners_.size() + kMaxFd);
        for (;;) {
            size_t count = 0;
            for (int fd : listeners_)
                fds[count++] = {fd, POLLIN, 0};
            for (int fd = 0; fd < kMaxFd; ++fd)
                if (connections_[fd].open) fds[count++] = {fd, POLLIN, 0};
            if (poll(fds.data(), count, -1) < 0) continue;
            for (size_t i = 0; i < count; ++i) {
                if (!fds[i].revents) continue;
                if (i < listeners_.size()) {
                    int fd = accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= kMaxFd) close(fd);
                    if (fd >= 0 && fd < kMaxFd) connections_[fd] = Connection{true, i};
                } else {
                    serve(fds[i].fd);
                }
            }
        }
    }

    void drop(int fd) {
        connections_[fd] = Connection{};
        close(fd);
    }

    void serve(int fd) {
        Connection& c = connections_[fd];
        ssize_t n = recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return drop(fd);
        std::string msg(buffer_.data(), size_t(n));
        if (!c.hello_done) return hello(fd, c, msg);
        if (!c.control) return; // nothing is written on a USB device's data connection
        devwire::Request rq{};
        if (msg.size() < sizeof rq) return drop(fd);
        memcpy(&rq, msg.data(), sizeof rq);
        std::string in = msg.substr(sizeof rq);
        std::string out;
        int error = 0;
        int result;
        {
            std::lock_guard lock(mutex_);
            result = answer(scripts_[c.node], rq, in, &out, &error);
        }
        devwire::Reply reply{result, error, uint32_t(out.size()), 0};
        std::string bytes(reinterpret_cast<const char*>(&reply), sizeof reply);
        bytes += out;
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void hello(int fd, Connection& c, const std::string& msg) {
        devwire::Hello h{};
        devwire::HelloReply reply{-1, EPROTO, 0};
        if (msg.size() == sizeof h) memcpy(&h, msg.data(), sizeof h);
        bool present;
        {
            std::lock_guard lock(mutex_);
            present = scripts_[c.node].present;
        }
        if (h.magic == devwire::MAGIC && !present) reply.error = ENOENT;
        if (h.magic == devwire::MAGIC && present) reply = devwire::HelloReply{0, 0, h.session};
        if (reply.result == 0 && h.role == devwire::ROLE_DATA) reply.session = ++last_session_;
        send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
        if (reply.result < 0) return drop(fd);
        c.hello_done = true;
        c.control = h.role == devwire::ROLE_CONTROL;
    }

    static int answer(FakeUsbDevice& d, const devwire::Request& rq, const std::string& in,
                      std::string* out, int* error) {
        if (rq.op == devwire::OP_READ_ALL) {
            *out = d.descriptors.substr(0, rq.value);
            return 0;
        }
        if (rq.op != devwire::OP_IOCTL || rq.form != devwire::FORM_MARSHALLED) {
            *error = ENOTTY;
            return -1;
        }
        if (rq.request == USBDEVFS_CONNECTINFO) {
            usbwire::ConnectInfo info{d.devnum, 0};
            out->assign(reinterpret_cast<const char*>(&info), sizeof info);
            return 0;
        }
        if (rq.request == USBDEVFS_CONTROL && in.size() >= sizeof(usbwire::Control)) {
            usbwire::Control ct{};
            memcpy(&ct, in.data(), sizeof ct);
            if (!(ct.request_type & 0x80)) return 0; // OUT requests are taken
            if (d.control_answers.empty() || d.control_answers.front().first) {
                if (!d.control_answers.empty()) d.control_answers.pop_front();
                *error = EPIPE;
                return -1;
            }
            *out = d.control_answers.front().second.substr(0, ct.length);
            d.control_answers.pop_front();
            return int(out->size());
        }
        if (rq.request == USBDEVFS_IOCTL && !d.hub_ports.empty()) {
            *out = d.hub_ports;
            return 0;
        }
        *error = ENOTTY;
        return -1;
    }

    std::vector<char> buffer_; // one receive buffer, kept: messages may be 64 KiB
    std::vector<int> listeners_;
    std::vector<Connection> connections_ = std::vector<Connection>(kMaxFd);
    std::mutex mutex_;
    std::vector<FakeUsbDevice> scripts_;
    uint64_t last_session_ = 0;
};
