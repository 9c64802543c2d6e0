// Task "snmpd": the start-up trap, then the datagrams on UDP 161 (every one that is queued at a
// wake-up, taken and answered with one system call each way), and a printer trap for each
// printer status change that a trap destination asked for.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/buffer.h"
#include "io/dispatcher.h"
#include "io/socket.h"
#include "kernel/kernel.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "runtime/system.h"
#include "snmp/agent.h"
#include "snmp/mib_handlers.h"

namespace {
constexpr int32_t ADDRESS_SETTLE_TICKS = 500; // a leased address settles before the first trap
constexpr int32_t ERROR_PAUSE_TICKS = 100;    // a failing socket is retried, not spun on
constexpr int BATCH = 8;                      // datagrams taken from the socket per call
constexpr size_t DATAGRAM_MAX = 2048;         // longer requests arrive cut: answered tooBig

// Printer events for the agent's own task: only changes that meet a destination's mask.
class SnmpPrinterSubscription : public PrtNotSubscription {
  public:
    SnmpPrinterSubscription() : PrtNotSubscription(ended, "snmpd", 0) {}

    void post(const PrtEvent& event) override {
        if (event.port < 0 || event.port >= 8) return;
        uint16_t changed =
            static_cast<uint16_t>(port_claim(event.port)->reported_status ^ event.status);
        const NfParams& nf = g_params.nf[event.port];
        if (!(changed & (nf.trap_mask1 | nf.trap_mask2))) return;
        PrtNotSubscription::post(event);
    }

  private:
    // Used only when the subscription has no task of its own: there is nothing to do.
    static void ended(intptr_t, intptr_t) { task_exit(); }
};

SnmpPrinterSubscription g_subscription;
bool g_subscribed = false;

// Subscribes once when some destination wants printer traps for some port.
void subscribe_if_wanted() {
    if (g_subscribed || !(g_params.nf_trap_pr1 || g_params.nf_trap_pr2)) return;
    bool masked = false;
    for (uint32_t p = 0; p < g_product.printer_ports && p < 8; ++p)
        masked = masked || g_params.nf[p].trap_mask1 || g_params.nf[p].trap_mask2;
    if (!masked) return;
    g_subscription.task_id = task_current_id();
    prt_subscribe(prt_subscribers(), &g_subscription);
    g_subscribed = true;
}

void send_printer_traps(SnmpMessage* message) {
    while (const PrtEvent* event = g_subscription.take())
        snmp_send_traps(message, static_cast<uint32_t>(event->port) * 256 + 7);
}

// Requests taken at one wake-up and the answers to them; only the slots in use are touched.
struct Batch {
    uint8_t in[BATCH][DATAGRAM_MAX];
    uint8_t out[BATCH][SNMP_MESSAGE_MAX];
    sockaddr_storage from[BATCH];
    iovec in_iov[BATCH];
    iovec out_iov[BATCH];
    mmsghdr in_msg[BATCH];
    mmsghdr out_msg[BATCH];
    int answers = 0;
};

Batch g_batch;

// Takes the queued datagrams without waiting: their count, 0 when none, -1 on an error. Each
// length is the datagram's own, also when only its first DATAGRAM_MAX bytes were kept.
int receive_batch(Socket* s) {
    Batch& b = g_batch;
    for (int i = 0; i < BATCH; ++i) {
        b.in_iov[i] = {b.in[i], DATAGRAM_MAX};
        msghdr& h = b.in_msg[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &b.from[i];
        h.msg_namelen = sizeof b.from[i];
        h.msg_iov = &b.in_iov[i];
        h.msg_iovlen = 1;
    }
    int n = recvmmsg(s->fd, b.in_msg, BATCH, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Sends the answers gathered so far, each to the sender of its request.
void send_answers(Socket* s) {
    Batch& b = g_batch;
    for (int i = 0; i < b.answers;) {
        int n = sendmmsg(s->fd, &b.out_msg[i], static_cast<unsigned>(b.answers - i),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            i += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) perror("snmp_send_udp");
        ++i; // an answer that cannot go now is dropped, as a full socket drops it too
    }
    b.answers = 0;
}

// Queues the message's answer for request slot `slot`.
void queue_answer(const SnmpMessage& message, int slot) {
    Batch& b = g_batch;
    int k = b.answers++;
    memcpy(b.out[k], message.encoded, message.encoded_length);
    b.out_iov[k] = {b.out[k], message.encoded_length};
    msghdr& h = b.out_msg[k].msg_hdr;
    h = msghdr{};
    h.msg_name = &b.from[slot];
    h.msg_namelen = b.in_msg[slot].msg_hdr.msg_namelen;
    h.msg_iov = &b.out_iov[k];
    h.msg_iovlen = 1;
    snmp_count_sent(message.pdu_type);
}

bool from_own_address(int slot) {
    const sockaddr_storage& from = g_batch.from[slot];
    if (from.ss_family != AF_INET) return false;
    return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr == net_local_ipv4();
}

// Answers the `count` datagrams of the batch; while one is handled the socket's peer is its
// sender, as with a datagram read on its own.
void answer_batch(SnmpMessage* message, int count) {
    Socket* s = message->socket;
    bool foreign = false;
    for (int i = 0; i < count; ++i) {
        size_t length = g_batch.in_msg[i].msg_len;
        if (length == 0) continue; // an empty datagram holds no message
        foreign = foreign || !from_own_address(i);
        memcpy(&s->peer, &g_batch.from[i], sizeof s->peer);
        s->peer_len = g_batch.in_msg[i].msg_hdr.msg_namelen;
        message->data = g_batch.in[i];
        message->length = length < DATAGRAM_MAX ? length : DATAGRAM_MAX;
        message->cut_bytes = length - message->length;
        message->transport = SNMP_TRANSPORT_UDP;
        snmp_handle_message(message);
        if (!message->encoded_length) continue;
        queue_answer(*message, i);
        if (g_snmp_after_action != SHUTDOWN_NONE) {
            send_answers(s);
            system_shutdown(g_snmp_after_action);
        }
    }
    send_answers(s);
    if (foreign) net_activity_signal();
}

// The socket of a device file or a connected one is read the general way.
bool plain_datagram_socket(const Socket* s) {
    return !s->device && !s->connected && s->family != 0 && s->fd >= 0;
}

// One datagram through the general socket reader: the path for any other kind of socket.
void serve_one(SnmpMessage* message) {
    uint32_t events = EV_MESSAGE;
    Buffer buffer;
    int n = sock_recv_datagram(message->socket, &buffer, 0, &events);
    if (n == 0 && (events & EV_MESSAGE)) {
        send_printer_traps(message);
        return;
    }
    if (n <= 0) {
        if (n != IO_TIMEOUT) task_wait(0, ERROR_PAUSE_TICKS);
        return;
    }
    message->data = buffer.data;
    message->length = static_cast<size_t>(n);
    message->cut_bytes = 0;
    message->transport = SNMP_TRANSPORT_UDP;
    snmp_handle_message(message);
    buffer_release(&buffer);
    if (message->encoded_length) {
        snmp_send_udp(message);
        system_shutdown(g_snmp_after_action);
    }
}

// Answers what is queued until nothing is, then sleeps until the socket is readable or a
// printer event is due. A client's next request often arrives while the answer goes out, so the
// socket is read again before the task sleeps.
void serve_batches(SnmpMessage* message) {
    Socket* s = message->socket;
    if (task_take_events(EV_MESSAGE)) send_printer_traps(message);
    int n = receive_batch(s);
    if (n < 0) {
        task_wait(0, ERROR_PAUSE_TICKS);
        return;
    }
    if (n > 0) {
        answer_batch(message, n);
        // Let the other tasks run after a full slice of answering.
        if (task_slice_over()) task_yield();
        return;
    }
    uint32_t events = sock_wait(s, 0, EV_MESSAGE, 0);
    if (events & EV_MESSAGE) send_printer_traps(message);
    if (events & (TCP_ERR | TCP_HUP)) task_wait(0, ERROR_PAUSE_TICKS);
}

} // namespace

void snmpd_task(intptr_t socket_arg, intptr_t) {
    static SnmpMessage message;
    message.socket = reinterpret_cast<Socket*>(socket_arg);
    if (ip_settings().leased) task_wait(0, ADDRESS_SETTLE_TICKS);
    message.transport = SNMP_TRANSPORT_UDP;
    message.community[0] = '\0';
    snmp_send_traps(&message, is_warm_start() ? 1 : 0);
    subscribe_if_wanted();
    for (;;) {
        if (!message.socket) {
            if (task_wait(EV_MESSAGE, 0) & EV_MESSAGE) send_printer_traps(&message);
        } else if (plain_datagram_socket(message.socket)) {
            serve_batches(&message);
        } else {
            serve_one(&message);
        }
    }
}
