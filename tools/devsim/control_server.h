// The control socket: one text command per line, one JSON reply line (see README.md).
#pragma once
#include "node_server.h"
#include "poller.h"
#include "sim_clock.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ControlServer {
  public:
    ControlServer(const std::string& path, Poller& poller, SimClock& clock,
                  std::vector<std::unique_ptr<NodeServer>>& nodes);
    ~ControlServer();
    bool start();
    bool quit_requested() const { return quit_; }
    // Runs one command line and returns its JSON reply (without the line end).
    std::string execute(const std::string& line);

  private:
    void on_listen();
    void on_client(int fd);
    NodeServer* find(const std::string& device);
    std::string clock_command(const std::vector<std::string>& args);
    std::string log_command(const std::vector<std::string>& args);
    std::string fail_command(const std::vector<std::string>& args);
    std::string node_command(const std::vector<std::string>& args);

    std::string path_;
    Poller& poller_;
    SimClock& clock_;
    std::vector<std::unique_ptr<NodeServer>>& nodes_;
    int listen_fd_ = -1;
    std::map<int, std::string> clients_; // fd → bytes received but not yet a whole line
    bool quit_ = false;
};
