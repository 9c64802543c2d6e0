// The stream services' registration and the start of a connection's session.
#include "io/stream_service.h"

#include <sys/socket.h>

#include "io/dispatcher.h"

ServiceRecord* stream_service_register(const StreamService& service) {
    if (service.port == 0 || service_find(service.port, SOCK_STREAM)) return nullptr;
    ServiceRecord rec;
    rec.port = service.port;
    rec.family = AF_INET;
    rec.type = SOCK_STREAM;
    rec.limit = service.limit;
    // Integer division gives one address 2 of 5 tasks, or 1 of 2. A service with a single task
    // gets 0, as half of it would shut everyone out.
    rec.peer_limit = service.limit >= 2 ? service.limit / 2 : 0;
    rec.entry = service.entry;
    rec.argument = service.argument;
    rec.stack = service.stack;
    rec.name = service.name;
    rec.backlog = service.backlog;
    rec.busy = service.busy;
    rec.busy_own_share = service.busy_own_share;
    rec.yielded = service.yielded ? service.yielded : service.busy;
    rec.tls = service.tls;
    return service_register(rec);
}

// Either way the socket is no longer the caller's: on false it has already been deleted.
bool stream_session_start(Stream* st, Socket* socket) {
    if (!st) {
        // A temporary Stream serves only to run the usual close; it has collected no response, so
        // nothing is sent.
        Stream closing;
        stream_attach(&closing, socket, nullptr);
        stream_close(&closing);
        return false;
    }
    stream_attach(st, socket, nullptr);
    stream_head_begin(st);
    return true;
}

void stream_head_begin(Stream* st) {
    if (st->socket) sock_set_deadline(st->socket, SESSION_HEAD_LIMIT);
}

void stream_head_done(Stream* st) {
    if (!st->socket) return;
    sock_set_deadline(st->socket, 0);
    st->socket->request_begun = 1;
}

void stream_body_begin(Stream* st) {
    if (!st->socket) return;
    sock_set_deadline(st->socket, 0);
    st->socket->request_begun = 1;
    // The pace replaces the deadline lifted above: 1000 bytes received earn two more seconds of
    // waiting, up to the 60 in hand at the start.
    sock_set_pace(st->socket, SESSION_BODY_LIMIT, SESSION_BODY_RATE);
}
