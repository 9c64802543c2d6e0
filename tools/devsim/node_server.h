// Serves one Device on a SOCK_SEQPACKET node with the devio wire protocol, logs every
// request, and injects failures (refused opens, failing ioctls, a removed node).
#pragma once
#include "device.h"
#include "poller.h"
#include "request_log.h"

#include <map>
#include <memory>
#include <string>

class NodeServer {
  public:
    NodeServer(std::unique_ptr<Device> device, const std::string& root, Poller& poller,
               SimClock& clock);
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    bool start();       // creates the node; false with a message on failure
    void remove_node(); // deletes the node and drops every open (the device is gone)
    // Deletes the node but keeps the opens (a USB device unplugged under its users).
    void close_listener();
    Poller& poller() { return poller_; }
    Device& device() { return *device_; }
    RequestLog& log(); // with the device's pending entries added
    SimClock& clock() { return clock_; }
    // Errno for failure injection; 0 serves normally.
    void set_open_error(int error) { open_error_ = error; }
    void set_ioctl_error(int error);
    // Opens made while set take none of the caller's writes: each fails (EPIPE).
    void set_writes_refused(bool refused) { writes_refused_ = refused; }
    // Sends one message on the data connection of every open; returns how many got it.
    int send_to_all(std::string_view bytes);
    // Stops (true) or resumes reading the data connections: unread messages back up in the
    // callers' sockets until their writes fail with EAGAIN (a printer that takes nothing).
    void pause_data(bool paused);
    // Adds a log entry (`times` equal ones) stamped with the clock and the device name.
    void log_event(const std::string& fields, uint64_t times = 1);

  private:
    void on_listen();
    void on_pending(int fd);
    void on_data(uint64_t id);
    void on_control(uint64_t id);
    void end_session(uint64_t id);
    void hello(int fd, const std::string& msg);
    IoctlResult serve(Session& s, const IoctlCall& call);
    bool serving() const { return listen_fd_ >= 0 && ioctl_error_ == 0; }
    void add_pending_entries();

    std::unique_ptr<Device> device_;
    std::string path_;
    Poller& poller_;
    SimClock& clock_;
    RequestLog log_;
    int listen_fd_ = -1;
    int open_error_ = 0;
    int ioctl_error_ = 0;
    uint64_t next_id_ = 1;
    bool adding_pending_ = false;
    bool data_paused_ = false;
    bool writes_refused_ = false;
    std::map<uint64_t, Session> sessions_;
};
