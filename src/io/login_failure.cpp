// Failed log-ins: the log line of a burst and the pause before the refusal.
#include "io/login_failure.h"

#include <cstdio>
#include <cstring>

#include "io/log_burst.h"
#include "io/service_peers.h"

namespace {

constexpr size_t SERVICE_NAME_MAX = 16;

struct Failures {
    in6_addr client{};
    Ticks last = 0;         // the latest failure
    Ticks logged = 0;       // the latest log line
    Ticks paused_until = 0; // requests before this are refused unseen
    bool used = false;
};

// One service's clients, and those named in its current time of lines (LOGIN_FAILURE_QUIET,
// begun by the first failure logged after the last one ended).
struct ServiceFailures {
    char name[SERVICE_NAME_MAX] = {};
    bool used = false;
    int named_count = 0;
    in6_addr named[LOGIN_FAILURE_NAMED]{}; // the clients named in it, by a line or in the count
    Failures clients[LOGIN_FAILURE_CLIENTS];
};

ServiceFailures g_services[LOGIN_FAILURE_SERVICES];
// Each service's lines: those with an address, and the count of the clients past them.
LogBurst g_lines[LOGIN_FAILURE_SERVICES];

void lines_ended(LogBurst& lines) {
    ServiceFailures& t = g_services[&lines - g_lines];
    if (lines.more || lines.more_than)
        fprintf(stderr, "%s: failed log-in from %s%u more clients\n", t.name,
                lines.more_than ? "more than " : "", lines.more);
    t.named_count = 0;
}

const char* service_name() {
    const char* name = task_name(task_current_id());
    return name ? name : "";
}

// The table of the calling task's service; a service past the tables shares the last one.
ServiceFailures& service_table() {
    const char* name = service_name();
    for (ServiceFailures& t : g_services) {
        if (t.used && strncmp(t.name, name, SERVICE_NAME_MAX - 1) == 0) return t;
        if (!t.used) {
            t.used = true;
            snprintf(t.name, sizeof t.name, "%s", name);
            LogBurst& lines = g_lines[&t - g_services];
            lines.time = LOGIN_FAILURE_QUIET;
            lines.lines_max = LOGIN_FAILURE_LINES;
            lines.ended = lines_ended;
            return t;
        }
    }
    return g_services[LOGIN_FAILURE_SERVICES - 1];
}

// The entry of `client`, or null.
Failures* find(ServiceFailures& t, const in6_addr& client) {
    for (Failures& f : t.clients)
        if (f.used && memcmp(&f.client, &client, sizeof client) == 0) return &f;
    return nullptr;
}

// A free entry, else the one past its pause whose latest failure is oldest; null when every
// entry is in its pause at `now`.
Failures* take_room(ServiceFailures& t, Ticks now) {
    Failures* oldest = nullptr;
    for (Failures& f : t.clients) {
        if (!f.used) return &f;
        if (now >= f.paused_until && (!oldest || f.last < oldest->last)) oldest = &f;
    }
    return oldest;
}

// Notes `client` as named in the current time of lines; false when it was named already, or
// when no more can be told apart (the count then says "more than").
bool name_client(ServiceFailures& t, const in6_addr& client) {
    for (int i = 0; i < t.named_count; ++i)
        if (memcmp(&t.named[i], &client, sizeof client) == 0) return false;
    if (t.named_count == LOGIN_FAILURE_NAMED) {
        log_burst_more_than(g_lines[&t - g_services]);
        return false;
    }
    t.named[t.named_count++] = client;
    return true;
}

// Logs a line with the address, unless the client was named in the current time of lines
// already or the time has had its lines; those past the lines are counted.
void log_failure(ServiceFailures& t, const sockaddr_storage& peer, const in6_addr& client,
                 Ticks now) {
    LogBurst& lines = g_lines[&t - g_services];
    log_burst_begin(lines, now);
    if (!name_client(t, client) || !log_burst_line(lines)) return;
    fprintf(stderr, "%s: failed log-in from %s\n", t.name,
            sock_ntop(reinterpret_cast<const sockaddr*>(&peer), 0));
}

} // namespace

void login_failure_note(const sockaddr_storage& peer, Ticks since) {
    in6_addr client = service_peer_address(peer);
    ServiceFailures& t = service_table();
    Failures* f = find(t, client);
    bool begins = !f || since - f->last >= LOGIN_FAILURE_QUIET;
    if (!f && (f = take_room(t, since))) {
        *f = Failures{};
        f->used = true;
        f->client = client;
    }
    if (!f) { // every entry is in its pause: the client counts as paused without one
        log_failure(t, peer, client, since);
        return;
    }
    if (begins || since - f->logged >= LOGIN_FAILURE_RELOG) {
        log_failure(t, peer, client, since);
        f->logged = since;
    }
    f->last = since;
    f->paused_until = since + LOGIN_FAILURE_PAUSE;
}

bool login_failure_paused(const sockaddr_storage& peer, Ticks now) {
    ServiceFailures& t = service_table();
    if (const Failures* f = find(t, service_peer_address(peer))) return now < f->paused_until;
    return !take_room(t, now);
}

void login_failed(const Socket* peer, Ticks since) {
    if (peer) {
        login_failure_note(peer->peer, since);
    } else {
        fprintf(stderr, "%s: failed log-in from \n", service_name());
    }
    Ticks left = since + LOGIN_FAILURE_PAUSE - clock_ticks();
    if (left > 0 && task_current_id() >= 0) task_wait(0, static_cast<int32_t>(left));
}

void login_failure_reset() {
    for (ServiceFailures& t : g_services)
        t = ServiceFailures{};
    for (LogBurst& lines : g_lines)
        log_burst_reset(lines);
}
