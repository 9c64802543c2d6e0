// Puts the one dispatcher back as a fresh process has it, between tests: every socket closed,
// no service, the sets empty, the network down without an address and without IPv6.
#pragma once
#include <sys/select.h>

#include "io/dispatcher.h"

inline void net_reset() {
    NetDispatcher* d = net_dispatcher();
    sock_close_all(d);
    d->services.clear();
    d->built = 0;
    FD_ZERO(&d->readfds);
    FD_ZERO(&d->writefds);
    d->fd_bound = 0;
    descriptor_log_reset();
    net_set_down();
    net_set_address(0);
    net_set_ipv6(false);
}
