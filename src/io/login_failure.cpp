// Failed log-ins: the log line of a burst and the pause before the refusal.
#include "io/login_failure.h"

#include <cstdio>
#include <cstring>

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

// One service's clients, and its log lines of the current LOGIN_FAILURE_QUIET: the time of
// lines begins with the first failure logged after the last one ended.
struct ServiceFailures {
    char name[SERVICE_NAME_MAX] = {};
    bool used = false;
    bool counting = false;   // a time of lines is running
    Ticks lines_since = 0;   // its start
    int lines = 0;           // lines with an address logged in it
    unsigned more = 0;       // clients named in it by no line of their own
    bool past_named = false; // a client came when `named` was full: more than `more`
    int named_count = 0;
    in6_addr named[LOGIN_FAILURE_NAMED]{}; // the clients named in it, by a line or in `more`
    Failures clients[LOGIN_FAILURE_CLIENTS];
};

ServiceFailures g_services[LOGIN_FAILURE_SERVICES];
// Each service's time of lines ends by its timer, so that the count is logged without another
// failure.
Timer g_line_timers[LOGIN_FAILURE_SERVICES];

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

// Ends the service's time of lines: logs the count of the clients it named without a line.
void end_lines(ServiceFailures& t) {
    if (t.more || t.past_named)
        fprintf(stderr, "%s: failed log-in from %s%u more clients\n", t.name,
                t.past_named ? "more than " : "", t.more);
    t.counting = false;
    t.lines = 0;
    t.more = 0;
    t.past_named = false;
    t.named_count = 0;
}

void lines_over(intptr_t service, intptr_t) {
    end_lines(g_services[service]);
}

// Starts a time of lines at `now` (which may lie a little before the clock).
void begin_lines(ServiceFailures& t, Ticks now) {
    t.counting = true;
    t.lines_since = now;
    Timer& timer = g_line_timers[&t - g_services];
    timer.callback = lines_over;
    timer.arg1 = &t - g_services;
    Ticks left = now + LOGIN_FAILURE_QUIET - clock_ticks();
    timer_arm(&timer, left > 0 ? left : 0);
}

// Notes `client` as named in the current time of lines; false when it was named already.
bool name_client(ServiceFailures& t, const in6_addr& client) {
    for (int i = 0; i < t.named_count; ++i)
        if (memcmp(&t.named[i], &client, sizeof client) == 0) return false;
    if (t.named_count < LOGIN_FAILURE_NAMED) {
        t.named[t.named_count++] = client;
        if (t.lines >= LOGIN_FAILURE_LINES) ++t.more;
    } else {
        t.past_named = true; // not told from those past the set before: only "more than"
    }
    return true;
}

// Logs a line with the address, unless the client was named in the current time of lines
// already or the time has had its lines; those past the lines are counted.
void log_failure(ServiceFailures& t, const sockaddr_storage& peer, const in6_addr& client,
                 Ticks now) {
    if (t.counting && now - t.lines_since >= LOGIN_FAILURE_QUIET) end_lines(t);
    if (!t.counting) begin_lines(t, now);
    if (!name_client(t, client) || t.lines >= LOGIN_FAILURE_LINES) return;
    ++t.lines;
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
    for (Timer& timer : g_line_timers)
        timer.unlink();
}
