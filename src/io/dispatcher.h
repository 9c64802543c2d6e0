// NetDispatcher: the one multiplexer of every descriptor, its service list and the
// network-state hooks the services wait for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/select.h>
#include <vector>

#include "kernel/kernel.h"
#include "runtime/events.h"
#include "io/service_record.h"
#include "io/socket.h"

// How the sets stand in the kernel's readiness list (the epoll set), per descriptor.
enum EpollMark : uint8_t {
    EPOLL_IN = 0x01,
    EPOLL_OUT = 0x02,
    EPOLL_ALWAYS = 0x04, // a file the readiness list refuses: ready on every pass, as select has it
};

struct NetDispatcher {
    int fd_bound = 0; // one more than the highest descriptor in either set
    fd_set readfds;
    fd_set writefds;
    // The sets are mirrored into an epoll set at each pass, so that a pass costs what is ready,
    // not every descriptor watched.
    int epoll_fd = -1;
    int marked_bound = 0; // one more than the highest descriptor with a mark
    uint8_t marks[FD_SETSIZE] = {};
    Node sockets; // registered Sockets, in order of registration
    std::vector<std::unique_ptr<ServiceRecord>> services;
    uint8_t built = 0;

    NetDispatcher();
    ~NetDispatcher();
};

NetDispatcher* net_dispatcher(); // the one dispatcher

// Descriptor sets. set_* refuse (with a message, 0) a descriptor the sets cannot hold: the
// first of a DESCRIPTOR_LOG_TIME is logged, "<set_readfds or set_writefds>(<fd>) descriptor
// beyond the set of 1024 (<task>)", the others of that time in one line at its end,
// "descriptor beyond the set of 1024 <count> more times".
constexpr int32_t DESCRIPTOR_LOG_TIME = 10 * TICKS_PER_SECOND;
int set_readfds(NetDispatcher* d, int fd);
int set_writefds(NetDispatcher* d, int fd);
// Forgets the refused descriptors' time of lines (a new start).
void descriptor_log_reset();
void clr_readfds(NetDispatcher* d, int fd);
void clr_writefds(NetDispatcher* d, int fd);

void dispatcher_add_socket(NetDispatcher* d, Socket* s);
void dispatcher_remove_socket(NetDispatcher* d, Socket* s);
void dispatcher_unpoll_listeners(NetDispatcher* d);

// One pass: builds the services when due, waits for readiness (at most wait_ms), then wakes
// owners, calls callbacks and accepts on listening service sockets.
void dispatcher_poll(NetDispatcher* d, int wait_ms);
void service_table_build(NetDispatcher* d);
// Accepts one connection for a listening service socket: 1 when one was taken (served or
// refused), 0 when every record is full, 2 when none was waiting (or the accept failed).
int service_accept(NetDispatcher* d, Socket* listener);
int conn_status_page(NetDispatcher* d, char* buffer, size_t capacity, int mode);
void sock_close_all(NetDispatcher* d);

// ---- How long an idle pass sleeps ------------------------------------------------------
// The longest sleep of one pass. A simulated clock changed by hand wakes the loop through its
// wake descriptor; a board clock set otherwise is seen at the latest this much later.
constexpr int NET_MAX_WAIT_MS = 1000;
// Work that no timer and no descriptor announces (a port's paced read, a retry) is due at that
// tick: the next sleep ends by then. Asked for anew by the pass that defers the work.
void net_wake_by(Ticks deadline);
// Milliseconds an idle pass may sleep at `now`: until the earlier of `due` (the next timer) and
// the tick asked for with net_wake_by, which is then forgotten; 0 when either has come, at
// most NET_MAX_WAIT_MS.
int net_wait_ms(Ticks now, Ticks due);

// ---- Services registry ---------------------------------------------------------------
// Copies the record into the service list; opened at the build (or at once when the
// build has already happened). Returns the stored record.
ServiceRecord* service_register(const ServiceRecord& record);
ServiceRecord* service_find(uint16_t port, int type);
// Moves a stream service to another port, or closes it with port 0 (the record stays; its
// connections go on); the new port listens at once when the table is built.
void service_set_port(ServiceRecord* rec, uint16_t port);

// ---- Network state, set by the network layer -------------------------------------------
// The network is up with this IPv4 address (network order); services are built on the next
// pass when it is not 0.0.0.0.
void net_set_up(uint32_t ipv4_addr);
// The device's own IPv4 address (network order) changed; bound services stay as they are.
void net_set_address(uint32_t ipv4_addr);
uint32_t net_local_ipv4();
bool net_is_up();
void net_set_down(); // the network was stopped (shutdown); the address is kept
// Stream services (and datagram services that ask for it) listen on IPv6 when on.
void net_set_ipv6(bool on);
// The kernel's IP filter rules, kept by the access-filter layer. Without a filter no rules are
// touched and every sender is admitted.
struct IpFilter : Node {
    // install 1: flush and install the access rules (at the service build); 0: flush only
    // (sock_close_all).
    void (*apply)(int install) = nullptr;
    // Whether a peer may send print jobs (null: everybody).
    int (*admits)(const sockaddr* peer) = nullptr;
};
bool net_ip_filter_add(IpFilter* filter);
void net_ip_filter_remove(IpFilter* filter);
// Every filter applies its rules, in the order added.
void net_ip_filter_apply(int install);
// Whether the peer of a connection may send print jobs: every filter admits it; false without
// a socket.
bool net_sender_admitted(const Socket* socket);
// Fired (with 0) after every accepted connection; the boot-status commit listens.
extern EventList g_net_accepted;
