// The dispatcher's epoll entries: an entry changes only when a descriptor's interest at a pass
// differs from the last pass, so a descriptor taken out of a set and put back between passes
// costs nothing. Owners drop the entry before they close a descriptor (sock_close does; so does
// dispatcher_remove_socket, whose descriptor the next pass registers again while its bits are
// set): the number may next name another file, which the next pass then registers afresh.
#pragma once
#include <cstdint>

#include "io/dispatcher.h"

// Drops a descriptor's epoll entry (before it is closed).
void dispatcher_forget_fd(NetDispatcher* d, int fd);
