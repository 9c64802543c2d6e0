// Refused connections: the wait for a task, then the busy answer and an orderly close. The
// dispatcher serves them with callbacks and timers; they hold no task, except a TLS connection
// for its busy answer, which needs a handshake, once its first handshake record has come.
#include "io/service_waiting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/ioctl.h>
#include <vector>

#include "io/dispatcher.h"
#include "io/service_peers.h"
#include "io/stream.h"
#include "io/stream_service.h"

struct HeldConnection : Socket {
    ServiceRecord* rec = nullptr;
    in6_addr address{};
    Timer limit; // the end of the wait for a task, then for the answer's input, then the drain
    Ticks accepted = 0;
    Ticks answered = 0;         // while draining: when the busy answer went out
    std::vector<uint8_t> input; // while answering: what the client has sent
    bool answering = false;
    bool draining = false; // answered: what the client still sends is dropped
    ~HeldConnection() override;
};

namespace {

constexpr int READS_PER_TURN = 8; // then the dispatcher goes on with the others
constexpr uint8_t TLS_HANDSHAKE_RECORD = 0x16;
constexpr size_t TLS_RECORD_HEAD = 5;            // type, version, length
constexpr int TLS_RECORD_MAX = 5 + 16384 + 2048; // longer is no TLS record

int g_answering = 0;
int g_draining = 0;
// The busy answers inside TLS under way: each one's task (-1: a free place) and client address.
PeerHold g_tls_answers[SERVICE_TLS_ANSWERS_MAX];

bool same_address(const in6_addr& a, const in6_addr& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// A free place for a busy answer inside TLS to `address`, or null. An address may take another
// while it holds fewer than are free, so that one client's stalled handshakes leave the others
// some.
PeerHold* tls_answer_place(const in6_addr& address) {
    PeerHold* place = nullptr;
    int free_places = 0;
    int held = 0;
    for (PeerHold& a : g_tls_answers) {
        if (a.task < 0) {
            ++free_places;
            if (!place) place = &a;
        } else if (same_address(a.address, address)) {
            ++held;
        }
    }
    return held < free_places ? place : nullptr;
}

void leave_tls_answer(int task) {
    for (PeerHold& a : g_tls_answers)
        if (a.task == task) a.task = -1;
}

void leave_waiting(HeldConnection* h) {
    auto& waiting = h->rec->waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), h), waiting.end());
}

// An address may take another waiting place while it holds fewer than are left free: the
// first address gets half of the places, the next half of the rest, and so on.
bool may_wait(const ServiceRecord* rec, const in6_addr& address) {
    size_t all = 0;
    for (const auto& r : net_dispatcher()->services)
        all += r->waiting.size();
    if (all >= SERVICE_WAITING_ALL_MAX) return false;
    long left = SERVICE_WAITING_MAX - static_cast<long>(rec->waiting.size());
    long same = std::count_if(rec->waiting.begin(), rec->waiting.end(),
                              [&](HeldConnection* h) { return same_address(h->address, address); });
    return same < left;
}

// Whether the connection speaks TLS: by its service, or by its first byte, peeked so that the
// TLS layer still reads it.
bool opens_tls(const HeldConnection* h) {
    if (h->rec->tls == SERVICE_TLS_ALWAYS) return true;
    if (h->rec->tls != SERVICE_TLS_ON_HANDSHAKE || !h->input.empty()) return false;
    uint8_t first = 0;
    return recv(h->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == TLS_HANDSHAKE_RECORD;
}

bool drain_answered(HeldConnection* h);

// What a busy answer inside TLS works with; on the heap, not on the task's small stack.
struct TlsAnswer {
    Stream stream;
    uint8_t input[SERVICE_BUSY_INPUT_MAX];
    char out[SERVICE_BUSY_ANSWER_MAX];
};

// Reads what the busy answer needs (within its limits) and sends the answer.
void send_tls_answer(TlsAnswer* a, const ServiceRecord* rec) {
    size_t have = 0;
    int n = BUSY_NEED_MORE;
    while (n == BUSY_NEED_MORE) {
        n = rec->busy(a->input, have, have == sizeof a->input, a->out, sizeof a->out);
        if (n != BUSY_NEED_MORE || have == sizeof a->input) break;
        int k = stream_read(&a->stream, a->input + have, sizeof a->input - have);
        if (k <= 0)
            n = rec->busy(a->input, have, true, a->out, sizeof a->out);
        else
            have += static_cast<size_t>(k);
    }
    if (n > 0) stream_write(&a->stream, a->out, std::min(static_cast<size_t>(n), sizeof a->out));
}

// After a busy answer inside TLS (its close sent): the connection lingers, or else a held
// connection drops what the client still sends as after a plain answer, so that a client that
// sends on before it reads gets its answer, not a reset. Left to the stream's close (the task's
// own short drain) only when neither has room.
void close_tls_answered(Stream* st) {
    stream_tls_end(st);
    Socket* s = st->socket;
    if (!s || s->fd < 0 || sock_close_lingering(s, true)) return; // its client awaits the answer
    auto* h = new (std::nothrow) HeldConnection;
    if (!h) return;
    NetDispatcher* d = net_dispatcher();
    sock_move(h, s);
    h->limit.arg1 = reinterpret_cast<intptr_t>(h);
    dispatcher_add_socket(d, h);
    if (drain_answered(h)) return;
    sock_move(s, h);
    dispatcher_remove_socket(d, h);
    delete h;
}

// Task of a busy answer inside TLS: the handshake, the answer, the TLS close and an orderly
// close of the connection.
void tls_answer_task(intptr_t socket, intptr_t record) {
    auto* rec = reinterpret_cast<const ServiceRecord*>(record);
    auto* a = new (std::nothrow) TlsAnswer;
    if (stream_session_start(a ? &a->stream : nullptr, reinterpret_cast<Socket*>(socket))) {
        a->stream.close_lingering = 1;
        // A handshake of its own length: a client that stalls in it holds the task briefly.
        sock_set_deadline(a->stream.socket, SERVICE_TLS_HANDSHAKE_LIMIT);
        if (upgrade_ssl23(&a->stream, 0)) {
            sock_set_deadline(a->stream.socket, SERVICE_BUSY_INPUT_LIMIT);
            a->stream.read_timeout = SERVICE_BUSY_INPUT_LIMIT;
            if (rec->busy) send_tls_answer(a, rec);
            close_tls_answered(&a->stream);
        }
        stream_close(&a->stream);
    }
    delete a;
    leave_tls_answer(task_current_id());
}

// The drain's limit from now: SOCK_DRAIN_LIMIT after the client's last input, and
// SERVICE_BUSY_DRAIN_LIMIT after the answer at most.
void arm_drain_limit(HeldConnection* h) {
    Ticks now = clock_ticks();
    Ticks end = std::min(now + SOCK_DRAIN_LIMIT, h->answered + SERVICE_BUSY_DRAIN_LIMIT);
    timer_arm(&h->limit, std::max<Ticks>(end - now, 0));
}

void end_drain(HeldConnection* h) {
    NetDispatcher* d = net_dispatcher();
    if (h->fd >= 0) {
        clr_readfds(d, h->fd);
        sock_drop_input(h->fd, READS_PER_TURN); // what has come: the close sends no reset
    }
    dispatcher_remove_socket(d, h);
    delete h;
}

void on_drain_input(int fd, int, void* data) {
    auto* h = static_cast<HeldConnection*>(data);
    int reads = sock_drop_input(fd, READS_PER_TURN);
    if (reads < 0) return end_drain(h); // the client's input ended (or failed)
    if (reads > 0) arm_drain_limit(h);
}

void on_drain_limit(intptr_t held, intptr_t) {
    end_drain(reinterpret_cast<HeldConnection*>(held));
}

// An answered connection whose client may still be sending: the held connection itself drops
// what comes until the client's end or the drain's limit. False when there is no room for it,
// or the client has ended already.
bool drain_answered(HeldConnection* h) {
    if (g_draining >= SERVICE_DRAINING_MAX) return false;
    if (!(h->shutdown & SHUT_BIT_WRITE)) {
        if (shutdown(h->fd, SHUT_WR) != 0) return false;
        h->shutdown |= SHUT_BIT_WRITE;
    }
    if (sock_drop_input(h->fd, READS_PER_TURN) < 0) return false;
    if (!set_readfds(net_dispatcher(), h->fd)) return false;
    if (h->answering) --g_answering;
    h->answering = false;
    h->draining = true;
    ++g_draining;
    h->answered = clock_ticks();
    h->callback = on_drain_input;
    h->callback_data = h;
    h->limit.callback = on_drain_limit;
    arm_drain_limit(h);
    return true;
}

// An orderly close: sending shut, the rest of the client's input drained by the dispatcher
// (after a busy answer, by the held connection itself when the lingering closes are full; else
// what has come so far), and no reset under the answer.
void close_refused(HeldConnection* h, bool answered = false) {
    NetDispatcher* d = net_dispatcher();
    if (h->fd >= 0) clr_readfds(d, h->fd);
    h->callback = nullptr;
    h->limit.unlink();
    if (h->fd >= 0 && !sock_linger(h)) {
        if (answered && drain_answered(h)) return;
        if (!(h->shutdown & SHUT_BIT_WRITE)) shutdown(h->fd, SHUT_WR);
        sock_drop_input(h->fd, READS_PER_TURN); // what has come: the close sends no reset
    }
    dispatcher_remove_socket(d, h);
    delete h;
}

// Whether the client's own address has used up its share of the service's tasks: it holds
// some, and either its whole share or as many as are free.
bool own_share_used(ServiceRecord* rec, const in6_addr& address) {
    long held = service_peer_held(rec, address, service_task_serves);
    return held > 0 && (held >= rec->peer_limit || service_has_room(rec));
}

// Sends the busy answer built from the input so far; BUSY_NEED_MORE waits for more unless
// this is the final try.
void answer(HeldConnection* h, bool final) {
    BusyAnswer busy = h->rec->busy;
    if (h->rec->busy_own_share && own_share_used(h->rec, h->address)) busy = h->rec->busy_own_share;
    char out[SERVICE_BUSY_ANSWER_MAX];
    int n = busy(h->input.data(), h->input.size(), final, out, sizeof out);
    if (n == BUSY_NEED_MORE && !final) return;
    // A new connection's send buffer takes the short answer whole; the close follows at once.
    if (n > 0) sock_send_before_close(h->fd, out, std::min(static_cast<size_t>(n), sizeof out));
    close_refused(h, n > 0);
}

void answer_tls(HeldConnection* h);

void on_input(int fd, int, void* data) {
    auto* h = static_cast<HeldConnection*>(data);
    if (opens_tls(h)) {
        clr_readfds(net_dispatcher(), fd);
        h->callback = nullptr;
        h->answering = false;
        --g_answering;
        return answer_tls(h);
    }
    for (int reads = 0; reads < READS_PER_TURN; ++reads) {
        size_t have = h->input.size();
        if (have >= SERVICE_BUSY_INPUT_MAX) return answer(h, true);
        h->input.resize(SERVICE_BUSY_INPUT_MAX);
        ssize_t n = recv(fd, h->input.data() + have, SERVICE_BUSY_INPUT_MAX - have, MSG_DONTWAIT);
        h->input.resize(have + static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return answer(h, false);
        if (n == 0) return answer(h, true); // the client's input ended: answered from what came
        return close_refused(h);            // the connection failed
    }
    answer(h, false);
}

void on_input_limit(intptr_t held, intptr_t) {
    answer(reinterpret_cast<HeldConnection*>(held), true);
}

void on_wait_limit(intptr_t held, intptr_t);

// Hands a TLS connection to a task of its own for its busy answer; false when none can be
// had now for its address.
bool start_tls_answer(HeldConnection* h) {
    PeerHold* place = tls_answer_place(h->address);
    if (!place) return false;
    auto* s = new (std::nothrow) Socket;
    if (!s) return false;
    sock_move(s, h);
    int id = task_create(tls_answer_task, h->rec->stack, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(h->rec), h->rec->name);
    if (id < 0) {
        sock_move(h, s);
        delete s;
        return false;
    }
    *place = PeerHold{id, h->address};
    s->task = id;
    NetDispatcher* d = net_dispatcher();
    dispatcher_add_socket(d, s);
    dispatcher_remove_socket(d, h);
    delete h;
    return true;
}

// Whether a connection has sent the whole first record of its handshake (or bytes that are no
// TLS record: the handshake then fails at once), only part of it, nothing yet, or ended (or
// failed) instead. Only a whole first record takes a task for the busy answer: a client that
// stalls before it holds none.
enum class FirstInput { arrived, partial, none, ended };

FirstInput first_input(HeldConnection* h) {
    uint8_t head[TLS_RECORD_HEAD] = {};
    ssize_t n = sock_peek(h, head, sizeof head);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return FirstInput::none;
    if (n <= 0) return FirstInput::ended;
    if (head[0] != TLS_HANDSHAKE_RECORD) return FirstInput::arrived;
    if (n < static_cast<ssize_t>(sizeof head)) return FirstInput::partial;
    int whole = static_cast<int>(sizeof head) + (head[3] << 8 | head[4]);
    int waiting = 0;
    if (ioctl(h->fd, FIONREAD, &waiting) < 0) return FirstInput::ended;
    return waiting >= whole || whole > TLS_RECORD_MAX ? FirstInput::arrived : FirstInput::partial;
}

void stop_awaiting_hello(HeldConnection* h) {
    clr_readfds(net_dispatcher(), h->fd);
    h->callback = nullptr;
}

void on_hello(int, int, void* data) {
    auto* h = static_cast<HeldConnection*>(data);
    stop_awaiting_hello(h);
    answer_tls(h);
}

void on_hello_limit(intptr_t held, intptr_t) {
    close_refused(reinterpret_cast<HeldConnection*>(held));
}

void on_hello_retry(intptr_t held, intptr_t) {
    answer_tls(reinterpret_cast<HeldConnection*>(held));
}

// The rest of a first record is looked for now and then, with the descriptor out of the read
// set (it stays readable); within the same limit as the first bytes.
void await_rest_of_hello(HeldConnection* h) {
    if (clock_ticks() - h->accepted >= SERVICE_TLS_HELLO_LIMIT) return close_refused(h);
    h->limit.callback = on_hello_retry;
    timer_arm(&h->limit, SERVICE_TLS_RETRY);
}

// A connection waits for its first bytes without a task, `on_input` called when they come;
// past the limit for them it is closed.
void await_input(HeldConnection* h, void (*on_input)(int, int, void*)) {
    Ticks left = h->accepted + SERVICE_TLS_HELLO_LIMIT - clock_ticks();
    if (left <= 0) return close_refused(h);
    h->callback = on_input;
    h->callback_data = h;
    if (!set_readfds(net_dispatcher(), h->fd)) return close_refused(h);
    h->limit.callback = on_hello_limit;
    timer_arm(&h->limit, left);
}

// A TLS connection that has sent nothing yet waits for its first bytes without a task, so
// that silent connections hold none of the busy answers.
void await_hello(HeldConnection* h) {
    await_input(h, on_hello);
}

// A TLS client never sees its connection end inside a handshake: once it has sent its first
// bytes it waits on (for a task of its service too, while it is on the waiting list) until its
// busy answer can be given.
void answer_tls(HeldConnection* h) {
    h->limit.unlink();
    FirstInput input = first_input(h);
    if (input == FirstInput::ended) return close_refused(h);
    if (input == FirstInput::none) return await_hello(h);
    if (input == FirstInput::partial) return await_rest_of_hello(h);
    if (start_tls_answer(h)) return;
    if (clock_ticks() - h->accepted >= SERVICE_TLS_WAIT_MAX) return close_refused(h);
    h->limit.callback = on_wait_limit;
    timer_arm(&h->limit, SERVICE_TLS_RETRY);
}

void start_answer(HeldConnection* h);

void on_first_bytes(int, int, void* data) {
    auto* h = static_cast<HeldConnection*>(data);
    stop_awaiting_hello(h);
    start_answer(h);
}

// A connection of a service that takes TLS on its handshake has sent nothing yet, and no place
// is free to read its input: whether its answer goes inside TLS is not known, so it waits for
// its first bytes without a place (a plain answer would break a TLS client's handshake); past
// the limit for them it is closed.
void await_first_bytes(HeldConnection* h) {
    await_input(h, on_first_bytes);
}

// The wait for a task is over: the busy answer, once the input it needs is there.
void start_answer(HeldConnection* h) {
    if (opens_tls(h)) return answer_tls(h);
    leave_waiting(h);
    h->limit.unlink();
    if (!h->rec->busy) return close_refused(h);
    if (g_answering >= SERVICE_ANSWERING_MAX) {
        bool undecided = h->rec->tls == SERVICE_TLS_ON_HANDSHAKE && h->input.empty() &&
                         first_input(h) == FirstInput::none;
        return undecided ? await_first_bytes(h) : answer(h, true);
    }
    h->answering = true;
    ++g_answering;
    h->callback = on_input;
    h->callback_data = h;
    h->limit.callback = on_input_limit;
    timer_arm(&h->limit, SERVICE_BUSY_INPUT_LIMIT);
    if (!set_readfds(net_dispatcher(), h->fd)) return answer(h, true);
    answer(h, false); // an answer that needs no input goes at once
}

void on_wait_limit(intptr_t held, intptr_t) {
    start_answer(reinterpret_cast<HeldConnection*>(held));
}

} // namespace

HeldConnection::~HeldConnection() {
    limit.unlink();
    if (answering) --g_answering;
    if (draining) --g_draining;
    if (rec) leave_waiting(this);
}

void service_refuse(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& address) {
    auto* h = new (std::nothrow) HeldConnection;
    if (!h) return sock_delete(s); // closed without an answer, but not reset
    sock_move(h, s);
    delete s;
    h->rec = rec;
    h->address = address;
    h->accepted = clock_ticks();
    h->limit.arg1 = reinterpret_cast<intptr_t>(h);
    dispatcher_add_socket(d, h);
    if (!may_wait(rec, address)) return start_answer(h);
    rec->waiting.push_back(h);
    h->limit.callback = on_wait_limit;
    timer_arm(&h->limit, SERVICE_WAIT_LIMIT);
}

void service_admit_waiting(NetDispatcher* d) {
    for (auto& r : d->services) {
        ServiceRecord* rec = r.get();
        auto& waiting = rec->waiting;
        for (size_t i = 0; i < waiting.size() && service_has_room(rec);) {
            HeldConnection* h = waiting[i];
            if (!service_peer_admitted(rec, h->address, service_task_serves)) {
                ++i;
                continue;
            }
            auto* s = new (std::nothrow) Socket;
            if (!s) break; // no memory now: it waits on
            // One that waits for its first bytes is the task's to watch from now on.
            bool awaiting_hello = h->callback == on_hello;
            if (awaiting_hello) stop_awaiting_hello(h);
            sock_move(s, h);
            if (!service_task_start(d, rec, s, h->address)) {
                // No task can be made now: it waits on, and the record's turn is over.
                sock_move(h, s);
                delete s;
                if (awaiting_hello) await_hello(h);
                break;
            }
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            h->rec = nullptr;
            dispatcher_remove_socket(d, h);
            delete h;
        }
    }
    service_yield_to_newcomers(d);
}

bool service_newcomer_waits(ServiceRecord* rec) {
    return std::any_of(rec->waiting.begin(), rec->waiting.end(), [&](const HeldConnection* h) {
        return service_peer_held(rec, h->address, service_task_serves) == 0;
    });
}

int service_waiting_count(const ServiceRecord* rec) {
    return static_cast<int>(rec->waiting.size());
}

int service_answering_count() {
    return g_answering;
}

int service_draining_count() {
    return g_draining;
}

int service_tls_answering_count() {
    return static_cast<int>(std::count_if(std::begin(g_tls_answers), std::end(g_tls_answers),
                                          [](const PeerHold& a) { return a.task >= 0; }));
}
