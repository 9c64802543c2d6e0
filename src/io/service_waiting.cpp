// Refused connections: the wait for a task, then the busy answer and an orderly close. The
// dispatcher serves them with callbacks and timers; they hold no task.
#include "io/service_waiting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "io/dispatcher.h"
#include "io/service_peers.h"

struct HeldConnection : Socket {
    ServiceRecord* rec = nullptr;
    in6_addr address{};
    Timer limit;                // the end of the wait for a task, then for the answer's input
    std::vector<uint8_t> input; // while answering: what the client has sent
    bool answering = false;
    ~HeldConnection() override;
};

namespace {

constexpr size_t ANSWER_MAX = 1024;
constexpr int READS_PER_TURN = 8; // then the dispatcher goes on with the others

int g_answering = 0;

bool same_address(const in6_addr& a, const in6_addr& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

void leave_waiting(HeldConnection* h) {
    auto& waiting = h->rec->waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), h), waiting.end());
}

bool may_wait(const ServiceRecord* rec, const in6_addr& address) {
    if (rec->waiting.size() >= static_cast<size_t>(std::max(rec->limit, 0))) return false;
    long same = std::count_if(rec->waiting.begin(), rec->waiting.end(),
                              [&](HeldConnection* h) { return same_address(h->address, address); });
    return same < std::max(rec->peer_limit, 1);
}

// Drops whatever input has arrived, so that the close does not reset the connection.
void drop_input(int fd) {
    static uint8_t discard[SOCK_DRAIN_BUFFER];
    for (int reads = 0; reads < READS_PER_TURN; ++reads)
        if (recv(fd, discard, sizeof discard, MSG_DONTWAIT) <= 0) return;
}

// An orderly close: sending shut, the rest of the client's input drained by the dispatcher
// (or, with no room for that, what has come so far), and no reset under the answer.
void close_refused(HeldConnection* h) {
    NetDispatcher* d = net_dispatcher();
    if (h->fd >= 0) clr_readfds(d, h->fd);
    h->callback = nullptr;
    if (h->fd >= 0 && !sock_linger(h)) {
        if (!(h->shutdown & SHUT_BIT_WRITE)) shutdown(h->fd, SHUT_WR);
        drop_input(h->fd);
    }
    dispatcher_remove_socket(d, h);
    delete h;
}

// Sends the busy answer built from the input so far; BUSY_NEED_MORE waits for more unless
// this is the final try.
void answer(HeldConnection* h, bool final) {
    char out[ANSWER_MAX];
    int n = h->rec->busy(h->input.data(), h->input.size(), final, out, sizeof out);
    if (n == BUSY_NEED_MORE && !final) return;
    // A new connection's send buffer takes the short answer whole.
    if (n > 0)
        send(h->fd, out, std::min(static_cast<size_t>(n), sizeof out), MSG_DONTWAIT | MSG_NOSIGNAL);
    close_refused(h);
}

void on_input(int fd, int, void* data) {
    auto* h = static_cast<HeldConnection*>(data);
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

// The wait for a task is over: the busy answer, once the input it needs is there.
void start_answer(HeldConnection* h) {
    leave_waiting(h);
    h->limit.unlink();
    if (!h->rec->busy) return close_refused(h);
    if (g_answering >= SERVICE_ANSWERING_MAX) return answer(h, true);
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
    if (rec) leave_waiting(this);
}

void service_refuse(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& address) {
    auto* h = new (std::nothrow) HeldConnection;
    if (!h) return sock_delete(s); // closed without an answer, but not reset
    sock_move(h, s);
    delete s;
    h->rec = rec;
    h->address = address;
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
            sock_move(s, h);
            if (!service_task_start(d, rec, s, h->address)) {
                // No task can be made now: it waits on, and the record's turn is over.
                sock_move(h, s);
                delete s;
                break;
            }
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            h->rec = nullptr;
            dispatcher_remove_socket(d, h);
            delete h;
        }
    }
}

int service_waiting_count(const ServiceRecord* rec) {
    return static_cast<int>(rec->waiting.size());
}

int service_answering_count() {
    return g_answering;
}
