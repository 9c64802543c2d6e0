// A small poll(2) loop: descriptors with a callback each, added and removed at any time.
#pragma once
#include <functional>
#include <map>

class Poller {
  public:
    using Callback = std::function<void(short revents)>;
    void add(int fd, Callback cb) { handlers_[fd] = std::move(cb); }
    void remove(int fd) { handlers_.erase(fd); }
    // Waits up to timeout_ms (-1: no limit) and runs the callbacks of the ready descriptors.
    void run_once(int timeout_ms);

  private:
    std::map<int, Callback> handlers_;
};
