// ServiceRecord: one entry of the dispatcher's service table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <vector>

using ServiceEntry = void (*)(intptr_t arg1, intptr_t arg2);

// Smallest listen backlog of a stream service: connections beyond a service's task limit wait
// there, and a burst of clients must find room instead of having its handshakes dropped.
constexpr int SERVICE_LISTEN_BACKLOG = 128;

struct Socket;
struct HeldConnection;

// What a service answers a connection that found no task for its address: from what the client
// has sent so far (`input`, `n` bytes) it writes the answer at `out` (at most `room` bytes) and
// returns its length; 0 closes the connection without an answer. BUSY_NEED_MORE waits for more
// input, unless `final` says that no more is waited for.
using BusyAnswer = int (*)(const uint8_t* input, size_t n, bool final, char* out, size_t room);
constexpr int BUSY_NEED_MORE = -1;

// Whether a stream service speaks TLS: never, on every connection, or on a connection that
// opens with a TLS handshake record. Its busy answer then goes inside TLS.
enum ServiceTls : uint8_t { SERVICE_TLS_NONE, SERVICE_TLS_ALWAYS, SERVICE_TLS_ON_HANDSHAKE };

// A task of a stream service and the client address it serves.
struct PeerHold {
    int task = -1;
    in6_addr address{};
};

struct ServiceRecord {
    uint16_t port = 0;
    int family = 0;               // AF_INET or AF_INET6
    int type = 0;                 // SOCK_STREAM or SOCK_DGRAM
    int limit = 0;                // concurrent tasks at most (negative: no limit; 0 for datagrams)
    int peer_limit = 0;           // tasks one client address may hold at most (0: no limit)
    ServiceEntry entry = nullptr; // task entry: (Socket*, argument)
    intptr_t argument = 0;
    int stack = 0; // stack argument for task_create
    const char* name = nullptr;
    int running = 0; // tasks of this service alive; lowered by task_exit
    int backlog = 0; // listen backlog asked for; listens with SERVICE_LISTEN_BACKLOG or more
    bool datagram_ipv6 = false;          // a datagram service that follows the ipv6 setting
    bool bind_own_address = false;       // a datagram service bound to the device's own address
    Socket* socket = nullptr;            // the listening (or datagram) socket once opened
    std::vector<PeerHold> peer_holds;    // with a peer limit: who the running tasks serve
    BusyAnswer busy = nullptr;           // null: a refused connection is closed unanswered
    BusyAnswer busy_own_share = nullptr; // to a client whose own address used up its share
    BusyAnswer yielded = nullptr;        // a head ended for a newcomer, from its start (null: busy)
    ServiceTls tls = SERVICE_TLS_NONE;
    std::vector<HeldConnection*> waiting; // refused for now: waiting for a task, oldest first
};
