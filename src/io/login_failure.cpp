// Failed log-ins: the log line of a burst and the pause before the refusal.
#include "io/login_failure.h"

#include <cstdio>
#include <cstring>

#include "io/service_peers.h"

namespace {

constexpr size_t SERVICE_NAME_MAX = 16;

struct Failures {
    in6_addr client{};
    char service[SERVICE_NAME_MAX] = {};
    Ticks last = 0;         // the latest failure
    Ticks logged = 0;       // the latest log line
    Ticks paused_until = 0; // requests before this are refused unseen
    bool used = false;
};

Failures g_failures[LOGIN_FAILURE_CLIENTS];

const char* service_name() {
    const char* name = task_name(task_current_id());
    return name ? name : "";
}

// The entry of `client` on `service`, or null.
Failures* find(const in6_addr& client, const char* service) {
    for (Failures& f : g_failures)
        if (f.used && memcmp(&f.client, &client, sizeof client) == 0 &&
            strncmp(f.service, service, SERVICE_NAME_MAX - 1) == 0)
            return &f;
    return nullptr;
}

// A free entry, else the one whose latest failure is oldest.
Failures* take_room() {
    Failures* oldest = &g_failures[0];
    for (Failures& f : g_failures) {
        if (!f.used) return &f;
        if (f.last < oldest->last) oldest = &f;
    }
    return oldest;
}

} // namespace

void login_failure_note(const sockaddr_storage& peer, Ticks since) {
    in6_addr client = service_peer_address(peer);
    const char* service = service_name();
    Failures* f = find(client, service);
    bool begins = !f || since - f->last >= LOGIN_FAILURE_QUIET;
    if (!f) {
        f = take_room();
        *f = Failures{};
        f->used = true;
        f->client = client;
        snprintf(f->service, sizeof f->service, "%s", service);
    }
    if (begins || since - f->logged >= LOGIN_FAILURE_RELOG) {
        fprintf(stderr, "%s: failed log-in from %s\n", service,
                sock_ntop(reinterpret_cast<const sockaddr*>(&peer), 0));
        f->logged = since;
    }
    f->last = since;
    f->paused_until = since + LOGIN_FAILURE_PAUSE;
}

bool login_failure_paused(const sockaddr_storage& peer, Ticks now) {
    const Failures* f = find(service_peer_address(peer), service_name());
    return f && now < f->paused_until;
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
