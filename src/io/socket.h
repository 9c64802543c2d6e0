// Socket: the program's object for a socket or an opened device file, and its operations.
// Every wait goes through the task kernel; results follow the IoResult convention.
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "kernel/kernel.h"
#include "base/buffer.h"

// IoResult: a byte count of 0 or more, or one of these.
enum IoResultCode : int {
    IO_FAIL = -1,
    IO_TIMEOUT = -2,
    IO_CLOSED = -3,
    IO_ERROR = -4,
};

// Called by the dispatcher instead of waking a task: (descriptor, readable, data).
using SocketCallback = void (*)(int fd, int readable, void* data);

enum SocketShutdownBits : uint8_t {
    SHUT_BIT_READ = 1,
    SHUT_BIT_WRITE = 2,
};

struct TlsSession;

// Input bytes a connection keeps of its head: what a busy answer is built from when its task is
// ended for a newcomer (whether a request on 631 is IPP).
constexpr size_t SOCK_HEAD_START = 16;

struct Socket : Node {
    uint32_t port = 0; // local port passed to bind (host order)
    int family = 0;    // 0 until opened, AF_UNIX, AF_INET, AF_INET6, AF_NETLINK, AF_PACKET
    int type = 0;      // SOCK_STREAM, SOCK_DGRAM (SOCK_RAW for packet sockets)
    int fd = -1;
    int task = -1;      // owning task
    int open_flags = 0; // flags of sock_open_file
    SocketCallback callback = nullptr;
    void* callback_data = nullptr;
    int listening = 0;
    const char* ifname = nullptr;
    uint8_t connected = 0; // read/write instead of recvfrom/sendto
    uint8_t device = 0;    // a device file opened through the device layer
    uint8_t paused = 0;    // listening socket taken out of the read set while its service is full
    uint8_t accept_burst = 1; // listening socket: connections to take at its next readiness
    sockaddr_storage local{};
    socklen_t local_len = 0;
    sockaddr_storage peer{};
    socklen_t peer_len = 28;
    uint8_t shutdown = 0;       // SocketShutdownBits
    Ticks deadline = 0;         // every wait on the peer ends by then (0: none)
    int32_t pace_rate = 0;      // bytes a second the peer's input must keep up (0: no pace)
    int32_t pace_limit = 0;     // most ticks of waiting for input the peer may have in hand
    int32_t pace_left = 0;      // ticks of waiting for input the peer has left
    Ticks input_wait_since = 0; // while a task waits for the peer's input: since when (0: not)
    uint8_t request_begun = 0;  // its session has begun a request: never ended for a newcomer
    // The connection's close follows its writes at once: a write that fits one segment waits
    // (MSG_MORE) and goes out with the FIN, so a client reads a short answer and its end in
    // one wake-up.
    uint8_t close_follows = 0;
    TlsSession* tls = nullptr; // the TLS session its stream speaks through, handshake done
    uint8_t head_length = 0;   // bytes in head_start
    uint8_t head_start[SOCK_HEAD_START] = {}; // the first input its stream read (inside TLS)

    Socket();
    virtual ~Socket();
};

// Interface name every new Socket starts with ("eth0" until the network layer sets it).
void sock_set_wired_ifname(const char* name);

// ---- Life -----------------------------------------------------------------------
// The calls that succeed or fail answer true or false.
void sock_init(Socket* s);
[[nodiscard]] bool sock_open(Socket* s, int family, int type, int protocol);
[[nodiscard]] bool sock_open_file(Socket* s, const char* path, int flags);
[[nodiscard]] bool sock_reuseaddr(Socket* s);
[[nodiscard]] bool sock_set_nonblocking(Socket* s);
// TCP keepalive on a stream socket: the first probe after `idle` seconds without traffic,
// then every `interval` seconds; `probes` unanswered ones end the connection with an error.
[[nodiscard]] bool sock_keepalive(Socket* s, int idle, int interval, int probes);
[[nodiscard]] bool sock_bind(Socket* s, uint32_t port, int any, const sockaddr_in6* scope);
[[nodiscard]] bool sock_listen(Socket* s, int backlog);
[[nodiscard]] bool sock_accept(Socket* s, int listen_fd);
// Peer address for datagrams and connects (the host-record form arrives with the resolver).
void sock_set_peer_ipv4(Socket* s, uint32_t addr_net, uint16_t port);
void sock_set_peer_addr(Socket* s, const sockaddr* addr, socklen_t len);
// The peer of a resolved server parameter: its IPv6 address, else its IPv4 address.
struct HostAddr;
void sock_set_peer_host(Socket* s, const HostAddr* host, uint16_t port);
// In a task, a stream connect waits at most `timeout` ticks (0: PEER_WAIT_LIMIT).
[[nodiscard]] bool sock_connect(Socket* s, int32_t timeout);
// False only without a descriptor; a caller that is closing the connection may ignore it.
bool sock_shutdown(Socket* s, int how, int drain);
bool sock_shutdown_both(Socket* s, int drain = 1);
void sock_close(Socket* s, int linger_on, int linger_seconds);
void sock_destroy(Socket* s);
void sock_delete(Socket* s);

// ---- I/O (in a task) --------------------------------------------------------------
// `events` (may be null): caller's TaskEvents that end the call with 0 and are handed back.
// A time-out of 0 on a connection's peer (a stream socket, not a device file) waits at most
// PEER_WAIT_LIMIT; writes wait at most that long for room; the end of such a wait is IO_TIMEOUT.
int sock_read(Socket* s, void* data, size_t n, int32_t timeout, uint32_t* events);
int sock_write_all(Socket* s, const void* data, size_t n, int nowait);
int sock_write_wait(Socket* s, const void* data, size_t n, int nowait);
int sock_recv_datagram(Socket* s, Buffer* out, int32_t timeout, uint32_t* events);
int sock_send_datagram(Socket* s, const void* data, size_t n, int nowait);
ssize_t sock_peek(Socket* s, void* data, size_t n);
// 1 while the peer is there: data is waiting, nothing happened within the time, or one of
// `wake_events` came meanwhile; 0 when it has closed or failed (or there is no socket).
int sock_peer_present(Socket* s, uint32_t wake_events, int32_t timeout);
// Waits in a task with the descriptor in the read (or write) set for the length of the wait,
// for the socket events and the caller's `mask`; the socket becomes the caller's. Returns
// the events taken, TCP_ERR when the descriptor cannot be waited on, 0 outside a task.
uint32_t sock_wait(Socket* s, int for_write, uint32_t mask, int32_t timeout);
// The Stream's refill: reads what is waiting into a new heap Buffer (2048 bytes when nothing
// is counted, 16384 at most); a read of 0 bytes is the end of input (-3), and every chunk
// raises the network-activity signal.
int stream_fill_from_socket(Socket* s, Buffer* out, int32_t timeout, uint32_t* events);

// Waits on the socket end by `within` ticks from now, whatever time-out they were given;
// 0 lifts the deadline. Past it, reads and writes that would wait end with IO_TIMEOUT.
void sock_set_deadline(Socket* s, int32_t within);
bool sock_deadline_passed(const Socket* s);

// A minimum rate of input: the waits for the peer's input may take `allowance` ticks in all,
// and every byte received gives 1/`rate` of a second more, never more than `allowance` in
// hand. A peer that keeps the rate is never cut off; one that stops or trickles ends with
// IO_TIMEOUT. Time the reader spends elsewhere (on a printer) does not count. A rate of 0
// lifts the pace.
void sock_set_pace(Socket* s, int32_t allowance, int32_t rate);
// Counts `n` bytes of input towards the pace.
void sock_pace_received(Socket* s, size_t n);
// sock_wait for the peer's input, within the pace: EV_TIMEOUT at once when it is used up.
uint32_t sock_wait_input(Socket* s, uint32_t mask, int32_t timeout);

// Longest drain of a peer's remaining input at shutdown (ticks): a silent peer cannot hold
// the connection's task for ever.
constexpr int32_t SOCK_DRAIN_LIMIT = 5 * TICKS_PER_SECOND;
// A lingering connection waits SOCK_DRAIN_LIMIT from the peer's last input, this long in all.
constexpr int32_t SOCK_LINGER_LIMIT = 60 * TICKS_PER_SECOND;
constexpr size_t SOCK_DRAIN_BUFFER = 4096; // one static buffer the drains read into
// Reads and drops what has come on a non-blocking descriptor, at most `reads` reads into the one
// buffer every drain shares: how many brought data (`reads`: more may be waiting), or -1 when
// the peer's input ended or the connection failed.
int sock_drop_input(int fd, int reads);
// Sends a short answer, without waiting, on a connection whose shutdown of sending follows at
// once: an answer that fits one segment leaves with the FIN. What was sent, or -1.
ssize_t sock_send_before_close(int fd, const void* data, size_t n);

// Longest wait on a connection's peer that the caller gave no time-out for (ticks): a client
// or server that stops reading or sending cannot hold its task and service slot for ever.
// Five minutes without progress; a peer that moves at all is never cut off.
constexpr int32_t PEER_WAIT_LIMIT = 300 * TICKS_PER_SECOND;
// The time-out of a wait on `s`'s peer: `timeout`, or PEER_WAIT_LIMIT for 0 on a connection.
int32_t sock_peer_timeout(const Socket* s, int32_t timeout);

// Keepalive of accepted service connections: a peer that vanished is found within two
// minutes of silence (60 s, then 6 probes 10 s apart).
constexpr int SOCK_KEEPALIVE_IDLE = 60;
constexpr int SOCK_KEEPALIVE_INTERVAL = 10;
constexpr int SOCK_KEEPALIVE_PROBES = 6;

// Keeps the first SOCK_HEAD_START bytes of the stream's input (`data`, `n` more bytes).
void sock_keep_head(Socket* s, const uint8_t* data, size_t n);

// Whether the peer waits on its own turn: it has sent data, and the last data on the connection
// went to it since (its last message was answered, as in a handshake under way). False when
// the system cannot tell.
bool sock_peer_answered(const Socket* s);

// ---- Network-activity board signal --------------------------------------------------
void net_activity_signal();
void net_set_project(int project); // from the product parameters

// ---- Local, netlink and multicast sockets -------------------------------------------------
[[nodiscard]] bool unix_sock_bind(Socket* s, const char* path);
[[nodiscard]] bool unix_sock_connect(Socket* s, const char* path);
Socket* wifi_ctrl_open(const char* ifname);

struct nlmsghdr;
// Message callback of a netlink socket: (sender address, message); negative stops.
using NetlinkCallback = int (*)(const sockaddr* sender, const nlmsghdr* message);

struct NetlinkSocket : Socket {
    uint8_t* rx = nullptr;
    int rx_size = 0;
    NetlinkCallback on_message = nullptr;
    ~NetlinkSocket() override;
};

NetlinkSocket* netlink_sock_init(NetlinkSocket* s, NetlinkCallback callback);
void netlink_sock_destroy(NetlinkSocket* s);
[[nodiscard]] bool netlink_bind(NetlinkSocket* s, uint32_t groups);
int netlink_receive(NetlinkSocket* s);

[[nodiscard]] bool sock_multicast_ttl(Socket* s, int ttl);
[[nodiscard]] bool sock_bind_multicast(Socket* s, uint32_t port, uint32_t group_net, int dontroute);
[[nodiscard]] bool sock_bind_any(Socket* s, uint32_t port, int multicast, int dontroute, int any);
Socket* multicast_socket_create(uint32_t group_net, uint32_t port);

// Shuts the sending side of a task's connection and, while the peer has yet to end its side,
// hands the descriptor to the dispatcher, which drops what still comes and closes it at the
// peer's end, or when the peer has sent nothing for SOCK_DRAIN_LIMIT: the task need not wait. True
// when it took the descriptor (`s` is left without one); false when the caller closes as before.
// `peer_waits`: the peer's request was read and answered, so its end is not looked for now but
// on the dispatcher's next pass (sock_linger_look), when the peer has mostly read its answer.
bool sock_close_lingering(Socket* s, bool peer_waits = false);
// The same outside a task: a connection that the dispatcher answered itself.
bool sock_linger(Socket* s, bool peer_waits = false);
int sock_lingering_count(); // connections lingering now
// The dispatcher's look, at the head of each pass, at the connections lingering unwatched since
// before its last look (their peers have had a round of the loop to read the answer and end):
// those whose peer has ended close, the others are watched from then on. True while some wait
// for the next look; the pass then sleeps at most SOCK_LINGER_LOOK_MS.
bool sock_linger_look();
constexpr int SOCK_LINGER_LOOK_MS = 10;
// Moves a connection's descriptor and what describes it (family, type, peer, shutdown bits)
// from `from` to `to`; `from` is left without a descriptor.
void sock_move(Socket* to, Socket* from);

// ---- Addresses ------------------------------------------------------------------------
// The socket's own address. An accepted connection asks the system for it on first use only:
// most connections never need it. Zeroed (family 0) when it cannot be had.
const sockaddr_storage& sock_local(Socket* s);
// Text of an IPv4 or IPv6 socket address in one static 128-byte buffer.
const char* sock_ntop(const sockaddr* address, int with_port);
int sockaddr_port(const sockaddr* address); // network order, -1 for other families
