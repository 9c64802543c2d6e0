// The per-address rule of the stream services: a client address takes another of a service's
// tasks only while it holds fewer than are free (and fewer than `peer_limit`). The first
// address gets half of the tasks, the next half of the rest, and so on: stalls from a few
// addresses always leave a task for another one.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include "io/service_record.h"

// The client a peer address counts as: an IPv4 address as its IPv4-mapped IPv6 form, so that
// a client counts once on IPv4 and on dual-stack sockets; an IPv6 address by its /64 prefix,
// since one host may take any number of addresses of its network; all zero for other families.
in6_addr service_peer_address(const sockaddr_storage& peer);

// Whether a connection from `address` may have a task of the service: it has no peer limit,
// or the address holds fewer than `peer_limit` of its tasks and fewer than are free. Holds of
// tasks that `alive` no longer finds serving the record are dropped first.
bool service_peer_admitted(ServiceRecord* rec, const in6_addr& address,
                           bool (*alive)(int task, const ServiceRecord* rec));
// Tasks of the service that `address` holds (with a peer limit; holds as above).
long service_peer_held(ServiceRecord* rec, const in6_addr& address,
                       bool (*alive)(int task, const ServiceRecord* rec));
// Notes that `task` serves a connection from `address` (a hold of the same task id replaced).
void service_peer_hold(ServiceRecord* rec, int task, const in6_addr& address);
