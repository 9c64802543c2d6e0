#include "poller.h"

#include <cerrno>
#include <poll.h>
#include <vector>

void Poller::run_once(int timeout_ms) {
    std::vector<pollfd> fds;
    for (auto& [fd, cb] : handlers_)
        fds.push_back(pollfd{fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n <= 0) return;
    for (const pollfd& p : fds) {
        if (!p.revents) continue;
        auto it = handlers_.find(p.fd); // an earlier callback may have removed it
        if (it == handlers_.end()) continue;
        Callback cb = it->second; // the callback may remove itself
        cb(p.revents);
    }
}
